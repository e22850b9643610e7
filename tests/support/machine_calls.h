// The machine as a test drives it: booting it, BIOS and DOS calls with the
// registers the services answer with, and a screen pattern that shows every
// move. The machine's own tests use these alone; the drivers' tests add the
// drivers' typed calls (hw/bios_calls.h).
//
//   ASSERT_TRUE(boot_bios_and_dos());
//   bios_call::set_cursor(12, 34);
//   EXPECT_EQ(bios::cursor(), std::make_pair(12, 34));
//   uint16_t key;
//   if (bios::key_waiting(&key)) ...
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pc/machine.h"

// Resets the machine and installs its BIOS (data area, ticks, time slices)
// and DOS; false if either would not install.
bool boot_bios_and_dos();

namespace bios {

// ---- INT 10h, video ---------------------------------------------------------

// Any video function: AH (function) and AL in ax.
pc::Regs video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);
pc::Regs video(pc::Regs r);
std::pair<int, int> cursor();  // (row, column) of page 0, as one value to compare
// Scrolls the window rows top-bottom, columns left-right down by lines
// (0: clears it), filling with blanks in attribute.
void scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
// Writes ch count times at the cursor, keeping the attributes.
void write_chars_only(uint8_t ch, uint16_t count);

// ---- INT 16h, keyboard ------------------------------------------------------

// Any keyboard function: AH (function) and AL in ax.
pc::Regs keyboard(uint16_t ax, uint16_t cx = 0);
// Whether a key waits, without taking it; its BIOS word in *key.
bool key_waiting(uint16_t* key = nullptr);
// Puts a BIOS word in the keystroke ring as if typed; false when it is full.
bool store_key(uint16_t word);

// ---- INT 1Ah, time ----------------------------------------------------------

// Reads the tick count: CX:DX, with the midnight flag in AL.
pc::Regs read_ticks();

}  // namespace bios

namespace dos {

// ---- INT 21h -----------------------------------------------------------------

// Any DOS function with the registers given.
pc::Regs call(pc::Regs r);

// The file calls below pass a path at SCRATCH_SEGMENT:0000 and data at
// SCRATCH_SEGMENT:DATA_OFFSET, below the memory DOS hands out. Each returns
// the registers DOS left: carry and the error in AX, or the result.
constexpr uint16_t SCRATCH_SEGMENT = 0x1000;
constexpr uint16_t DATA_OFFSET = 0x0400;

// Access and share bits of the mode an open takes.
constexpr uint8_t READ = 0x00, WRITE = 0x01, READ_WRITE = 0x02;
constexpr uint8_t DENY_ALL = 0x10, DENY_WRITE = 0x20, DENY_READ = 0x30, DENY_NONE = 0x40;

// Function AH with AL, CX and DS:DX pointing at the path.
pc::Regs path_call(uint8_t ah, uint8_t al, const std::string& path, uint16_t cx = 0);
pc::Regs create(const std::string& path);              // truncates a file that exists
pc::Regs create_new(const std::string& path);          // refuses a file that exists
pc::Regs open(const std::string& path, uint8_t mode);  // access and share bits
pc::Regs close(uint16_t handle);
pc::Regs change_dir(const std::string& path);
pc::Regs read(uint16_t handle, uint16_t count);  // into the scratch data
pc::Regs write(uint16_t handle, const std::string& bytes);
pc::Regs seek(uint16_t handle, uint8_t origin, int32_t offset);  // DX:AX the position
// The first count bytes of the scratch data.
std::string data(uint16_t count);

}  // namespace dos

// ---- the screen -------------------------------------------------------------

// Row r of the patterned screen holds 80 times the letter 'a' + r, in 1Fh.
void pattern_screen();
