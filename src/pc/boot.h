// Builds the machine for the program: every device and service, each bridged
// to the host part that the settings choose.
#pragma once

#include "host/settings.h"

namespace pc {

// Each returns false after writing a one-line message naming a bad setting.
bool install_bios();      // data area, INT 1Ah tick count, INT 15h
// DOS reads the BIOS clock for its time and so takes the midnight flag.
void take_midnight_flag();
// The program gave up its time slice: its keystroke tests need not wait.
void time_slice_given();
bool install_dos();       // INT 21h
bool install_video(const host::ConsoleSetting& console);  // INT 10h, video memory, CRT ports, the console
bool install_keyboard();  // INT 16h over the console's keys
bool install_speaker();   // PIT channel 2 and port 0x61
bool install_serial(const host::Settings& settings);  // 8259, UARTs and their host lines

// reset() and all of the above, in order; false when a setting was refused.
bool boot(const host::Settings& settings);

}  // namespace pc
