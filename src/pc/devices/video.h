// The machine's text video: 80x25 video memory, the CRT controller and CGA
// ports, the BIOS video services (INT 10h) and the bridge that shows the
// screen on the sysop's console.
#pragma once

#include <cstdint>

#include "host/console/frame.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"

namespace pc {

// The text screen is the frame the console shows.
using host::SCREEN_BYTES;
using host::SCREEN_CELLS;
using host::SCREEN_COLUMNS;
using host::SCREEN_ROWS;
using host::STATUS_ROWS;
using host::TEXT_ROWS;
constexpr uint16_t ROW_BYTES = SCREEN_COLUMNS * 2;

constexpr uint16_t COLOUR_VIDEO_SEGMENT = 0xB800;
constexpr uint16_t MONO_VIDEO_SEGMENT = 0xB000;
constexpr uint16_t PAGE_BYTES = 0x1000;  // one 80x25 text page
constexpr int TEXT_PAGES = 8;

// The 6845 CRT controller and the CGA/MDA registers around it.
constexpr uint16_t CRTC_COLOUR_INDEX = 0x3D4;
constexpr uint16_t CRTC_MONO_INDEX = 0x3B4;
constexpr uint16_t CRTC_DATA_OFFSET = 1;          // data register = index + 1
constexpr uint16_t CRTC_MODE_OFFSET = 4;          // mode control = index + 4 (3D8h)
constexpr uint16_t CRTC_COLOUR_SELECT_OFFSET = 5; // colour select = index + 5 (3D9h)
constexpr uint16_t CRTC_STATUS_OFFSET = 6;        // status = index + 6 (3DAh)
constexpr uint16_t CGA_MODE_CONTROL = 0x3D8;
constexpr uint16_t CGA_STATUS = 0x3DA;

// 6845 register numbers.
constexpr uint8_t CRTC_CURSOR_START = 0x0A;  // bit 5: cursor off
constexpr uint8_t CRTC_CURSOR_END = 0x0B;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;
constexpr uint8_t CURSOR_START_OFF = 0x20;

// CGA status register bits.
constexpr uint8_t STATUS_DISPLAY_RETRACE = 0x01;  // horizontal or vertical retrace: memory is free
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// CGA mode control register bits.
constexpr uint8_t MODE_80_COLUMNS = 0x01;
constexpr uint8_t MODE_VIDEO_ENABLE = 0x08;
constexpr uint8_t MODE_BLINK = 0x20;
constexpr uint8_t MODE_TEXT_80X25 = MODE_80_COLUMNS | MODE_VIDEO_ENABLE | MODE_BLINK;  // 29h

constexpr uint8_t BLANK_ATTRIBUTE = 0x07;
constexpr uint16_t BLANK_CELL = 0x0720;  // space, light grey on black

// The segment of the text screen the adapter shows: B800h, or B000h when
// the data area names the monochrome controller.
uint16_t video_segment();

// The CRT controller's registers, as a program last wrote them.
uint8_t crtc_register(uint8_t index);
void set_crtc_register(uint8_t index, uint8_t value);

// The mode control register: its MODE_BLINK bit makes attribute bit 7 blink;
// clear, bit 7 is a bright background (the sixteen backgrounds of iCE art).
uint8_t mode_control();
void set_mode_control(uint8_t value);

// INT 10h, installed by install_video() (video_bios.cpp).
void video_bios(Regs& regs);
// The cursor of a page as the BIOS keeps it, and its move (data area and CRTC).
void bios_cursor(uint8_t page, uint8_t* row, uint8_t* column);
void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column);

}  // namespace pc
