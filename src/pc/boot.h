// Builds the machine for the program: every device and service, each bridged
// to the host part that the settings choose.
#pragma once

#include "host/settings.h"

namespace pc {

// Each returns false when a setting is refused; the machine says nothing
// itself: where asked, `why` gets the one-line message naming the setting.
bool install_bios();      // data area, INT 1Ah tick count, INT 15h
// DOS reads the BIOS clock for its time and so takes the midnight flag.
void take_midnight_flag();
// The program gave up its time slice: its keystroke tests need not wait.
void time_slice_given();
bool install_dos();       // INT 21h
// INT 10h, video memory, CRT ports, the console
bool install_video(const host::ConsoleSetting& console, std::string* why = nullptr);
bool install_keyboard();  // INT 16h over the console's keys
bool install_speaker();   // PIT channel 2 and port 0x61
bool install_serial(const host::Settings& settings);  // 8259, UARTs and their host lines

// reset() and all of the above, in order; false, with why, when a setting
// was refused.
bool boot(const host::Settings& settings, std::string* why = nullptr);

}  // namespace pc
