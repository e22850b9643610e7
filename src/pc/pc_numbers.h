// The numbers of the IBM PC's BIOS and of DOS: interrupt vectors, the BIOS
// data area, the function codes of INT 10h, 16h, 1Ah and 21h, the DOS error
// codes, the COM ports and the timer clock. One vocabulary for the services
// of the machine and for the drivers that call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/console/keystrokes.h"

namespace pc {

// ---- interrupt vectors -------------------------------------------------------

constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t INT_SYSTEM = 0x15;
constexpr uint8_t INT_KEYBOARD = 0x16;
constexpr uint8_t INT_TIME_OF_DAY = 0x1A;
constexpr uint8_t INT_CTRL_BREAK = 0x1B;
constexpr uint8_t INT_DOS = 0x21;
constexpr uint8_t INT_CTRL_C = 0x23;
constexpr uint8_t INT_MULTIPLEX = 0x2F;

// ---- the BIOS data area (segment 0040h) ----------------------------------------

constexpr uint16_t BDA_SEGMENT = 0x0040;
constexpr uint16_t BDA_MEMORY_SIZE_KB = 0x13;  // word: conventional memory in KiB
constexpr uint16_t BDA_SHIFT_FLAGS = 0x17;     // byte
constexpr uint16_t BDA_KEY_HEAD = 0x1A;        // word: offset of the next keystroke
constexpr uint16_t BDA_KEY_TAIL = 0x1C;        // word: offset of the next free slot
constexpr uint16_t BDA_VIDEO_MODE = 0x49;      // byte: current mode (3 colour text)
constexpr uint16_t BDA_COLUMNS = 0x4A;         // word: columns on screen
constexpr uint16_t BDA_PAGE_SIZE = 0x4C;       // word: bytes per page
constexpr uint16_t BDA_PAGE_OFFSET = 0x4E;     // word: start of the active page
constexpr uint16_t BDA_CURSOR_POS = 0x50;      // 8 words: column low, row high, per page
constexpr uint16_t BDA_CURSOR_SHAPE = 0x60;    // word: end line low, start line high
constexpr uint16_t BDA_ACTIVE_PAGE = 0x62;     // byte
constexpr uint16_t BDA_CRTC_PORT = 0x63;       // word: CRT controller index port
constexpr uint16_t BDA_MODE_CONTROL = 0x65;    // byte: copy of the CGA mode register
constexpr uint16_t BDA_PALETTE = 0x66;         // byte: copy of the CGA colour register
constexpr uint16_t BDA_TICK_COUNT = 0x6C;      // dword: timer ticks since midnight
constexpr uint16_t BDA_MIDNIGHT_FLAG = 0x70;   // byte: set when the count passed midnight
constexpr uint16_t BDA_KEY_BUFFER_START = 0x80;  // word: offset of the keyboard buffer
constexpr uint16_t BDA_KEY_BUFFER_END = 0x82;    // word: offset just past it
constexpr uint16_t BDA_ROWS_MINUS_ONE = 0x84;  // byte
constexpr uint16_t BDA_CHAR_HEIGHT = 0x85;     // word: scan lines per character
// The inter-application communication area: 16 bytes free for a program's own use.
constexpr uint16_t BDA_INTRA_APPLICATION = 0xF0;
constexpr uint16_t BDA_INTRA_APPLICATION_SIZE = 16;

// ---- INT 10h: video services (AH) ----------------------------------------------

constexpr uint8_t VIDEO_SET_MODE = 0x00;
constexpr uint8_t VIDEO_MODE_KEEP_SCREEN = 0x80;  // in AL of function 0: the new mode keeps video memory
constexpr uint8_t VIDEO_SET_CURSOR_SHAPE = 0x01;
constexpr uint8_t VIDEO_SET_CURSOR = 0x02;
constexpr uint8_t VIDEO_READ_CURSOR = 0x03;
constexpr uint8_t VIDEO_SELECT_PAGE = 0x05;
constexpr uint8_t VIDEO_SCROLL_UP = 0x06;
constexpr uint8_t VIDEO_SCROLL_DOWN = 0x07;
constexpr uint8_t VIDEO_READ_CHAR_ATTR = 0x08;
constexpr uint8_t VIDEO_PUT_CHAR_ATTR = 0x09;
constexpr uint8_t VIDEO_PUT_CHAR = 0x0A;
constexpr uint8_t VIDEO_TELETYPE = 0x0E;
constexpr uint8_t VIDEO_STATE = 0x0F;
constexpr uint8_t VIDEO_PALETTE = 0x10;               // palette registers, by AL:
constexpr uint8_t VIDEO_PALETTE_BLINK = 0x03;         //   AL=03h: BL=0 bit 7 is a bright background, BL=1 it blinks
constexpr uint8_t VIDEO_DISPLAY_COMBINATION = 0x1A;  // AL=00h: read the code into BL
constexpr uint8_t VIDEO_SHADOW_BUFFER = 0xFE;        // a multitasker's buffer in ES:DI

// Display combination codes (INT 10h AX=1A00h, BL).
constexpr uint8_t DCC_EGA_COLOUR = 0x04;
constexpr uint8_t DCC_EGA_MONO = 0x05;
constexpr uint8_t DCC_VGA_MONO = 0x07;
constexpr uint8_t DCC_VGA_COLOUR = 0x08;

// ---- INT 16h: keyboard services (AH) --------------------------------------------

constexpr uint8_t KEYBOARD_READ = 0x00;
constexpr uint8_t KEYBOARD_TEST = 0x01;
constexpr uint8_t KEYBOARD_SHIFT_FLAGS = 0x02;
constexpr uint8_t KEYBOARD_STORE = 0x05;
constexpr uint8_t KEYBOARD_ENHANCED = 0x10;  // added to the three above: the 101-key forms

// Scan codes (AH of a keystroke) of the keys with no ASCII code that the door
// reads: the console's keystrokes (host/console/keystrokes.h).
using host::SCAN_CTRL_F10;
using host::SCAN_DOWN;
using host::SCAN_END;
using host::SCAN_F1;
using host::SCAN_F10;
using host::SCAN_F5;
using host::SCAN_F8;
using host::SCAN_HOME;
using host::SCAN_PGDN;
using host::SCAN_PGUP;
using host::SCAN_UP;

// ---- INT 1Ah: time of day (AH) ----------------------------------------------------

constexpr uint8_t TIME_READ_TICKS = 0x00;
constexpr uint8_t TIME_SET_TICKS = 0x01;

// ---- INT 15h: the time-slice services of a multitasker (AX) ----------------------

constexpr uint16_t SLICE_PAUSE = 0x1000;           // give up the rest of the time slice
constexpr uint16_t SLICE_BEGIN_CRITICAL = 0x101A;  // switch to the multitasker's stack
constexpr uint16_t SLICE_END_CRITICAL = 0x1025;    // switch back
constexpr uint8_t BIOS_UNSUPPORTED = 0x86;         // AH with carry set: no such function
// INT 15h AH=83h, the AT BIOS's event wait: AL=00h starts an interval of
// CX:DX microseconds whose end sets bit 7 of the byte at ES:BX; AL=01h
// cancels it. A time slice given up meanwhile lasts until that end at most.
constexpr uint8_t SYSTEM_EVENT_WAIT = 0x83;
constexpr uint8_t EVENT_WAIT_START = 0x00;
constexpr uint8_t EVENT_WAIT_CANCEL = 0x01;
constexpr uint8_t EVENT_WAIT_POSTED = 0x80;

// ---- INT 2Fh: the multiplex interrupt (AX) ------------------------------------------

constexpr uint16_t MULTIPLEX_SET_TITLE = 0x168E;  // DX=0000h: the title of the application
constexpr uint16_t TITLE_OF_APPLICATION = 0x0000;  // DX of MULTIPLEX_SET_TITLE
constexpr size_t TITLE_MAX = 79;                   // characters of the title at ES:DI, without its NUL

// ---- INT 21h: DOS services (AH) -----------------------------------------------------

constexpr uint8_t DOS_DISPLAY_OUTPUT = 0x02;
constexpr uint8_t DOS_DISPLAY_STRING = 0x09;
constexpr uint8_t DOS_SELECT_DRIVE = 0x0E;
constexpr uint8_t DOS_CURRENT_DRIVE = 0x19;
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_GET_DATE = 0x2A;
constexpr uint8_t DOS_SET_DATE = 0x2B;
constexpr uint8_t DOS_GET_TIME = 0x2C;
constexpr uint8_t DOS_VERSION = 0x30;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint8_t DOS_CHANGE_DIR = 0x3B;
constexpr uint8_t DOS_CREATE = 0x3C;
constexpr uint8_t DOS_OPEN = 0x3D;
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;
constexpr uint8_t DOS_SEEK = 0x42;
constexpr uint8_t DOS_CURRENT_DIR = 0x47;
constexpr uint8_t DOS_ALLOCATE = 0x48;
constexpr uint8_t DOS_RELEASE = 0x49;
constexpr uint8_t DOS_RESIZE = 0x4A;
constexpr uint8_t DOS_EXEC = 0x4B;
constexpr uint8_t DOS_TERMINATE = 0x4C;
constexpr uint8_t DOS_RETURN_CODE = 0x4D;
constexpr uint8_t DOS_CREATE_NEW = 0x5B;

// A multitasker answers the set-date call with these in CX and DX, an
// impossible date, by telling its version in BX.
constexpr uint16_t MULTITASKER_PRESENCE_CX = 0x4445;
constexpr uint16_t MULTITASKER_PRESENCE_DX = 0x5351;

// DOS error numbers (AX with carry set).
constexpr int DOS_OK = 0;
constexpr int DOS_ERR_INVALID_FUNCTION = 1;
constexpr int DOS_ERR_FILE_NOT_FOUND = 2;
constexpr int DOS_ERR_PATH_NOT_FOUND = 3;
constexpr int DOS_ERR_TOO_MANY_OPEN = 4;
constexpr int DOS_ERR_ACCESS_DENIED = 5;
constexpr int DOS_ERR_INVALID_HANDLE = 6;
constexpr int DOS_ERR_ARENA_TRASHED = 7;
constexpr int DOS_ERR_INSUFFICIENT_MEMORY = 8;
constexpr int DOS_ERR_INVALID_BLOCK = 9;
constexpr int DOS_ERR_INVALID_ACCESS = 12;
constexpr int DOS_ERR_INVALID_DRIVE = 15;
constexpr int DOS_ERR_FILE_EXISTS = 80;

// The longest DOS path the file services take, its terminator included.
constexpr int DOS_PATH_MAX = 260;

// ---- the COM ports and the timer ---------------------------------------------------

struct ComPort {
  uint16_t base;
  int irq;
};
// COM1 to COM4 as the BIOS and the boards of the time place them.
constexpr ComPort COM_PORTS[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// The 8253/8254 input clock: the PC's 14.31818 MHz crystal divided by 12
// (a third of the 3.579545 MHz colour burst), 1193181.8 Hz.
constexpr uint32_t PIT_HZ = 1'193'182;
// A channel's count of 0 counts 65536 input pulses, the BIOS tick's divisor.
constexpr uint32_t PIT_FULL_COUNT = 0x10000;

}  // namespace pc
