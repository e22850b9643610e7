// Video adapter, cursor, screen blocks, the video hook, break keys, the local
// keyboard, tick waits, the multitasker and the speaker.
#pragma once

#include <cstdint>

// Adapter.
extern uint16_t crtc_port;        // 0x3D4 colour, 0x3B4 monochrome
extern uint16_t screen_segment;   // 0xB800 / 0xB000, or a shadow buffer
extern uint8_t snow_free;         // writes need no retrace wait
extern uint8_t cursor_visible;

// Video hook.
struct ConfineWindow {
  uint8_t top, left, bottom, right;  // 0-based, inclusive
};
extern ConfineWindow confine_window;
extern uint8_t hook_attribute;
extern uint8_t console_colour;
extern uint8_t hook_busy;

// Set while the status line writes lines 24 and 25.
extern uint8_t status_busy;

extern uint8_t multitasker_present;

void detect_video_adapter();
void show_cursor();
void hide_cursor();
void clear_local_screen();
void clear_text_area();
void save_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment);
void restore_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment);

void confine_video_output(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void release_video_output();
void set_dos_colour(int foreground, int background);
void save_dos_colour();

void hook_break_keys();
void unhook_break_keys();

// Keyboard: the BIOS keystroke test (INT 16h function 1). Returns 1 when a
// key waits and fills scan/ascii without taking it.
int bios_key_waiting(uint8_t* scan, uint8_t* ascii);
// Waits for a keystroke: its ASCII code, or 0x100 + scan code.
int16_t read_local_key();

void delay_ticks(uint16_t count);
uint16_t detect_multitasker();
void give_time_slice();
// Labels the session for a multitasking host (INT 2Fh AX=168Eh): who is on
// this node, at most 79 characters.
void set_session_title(const char* title);
void speaker_tone(uint16_t frequency, uint16_t ticks);

// Puts the adapter, hook, break-key and multitasker state back to its
// starting values (tests).
void reset_video_state();

// BIOS video services on page 0 for the status line clock: read and set the
// cursor position (INT 10h functions 3 and 2), and write one character at the
// cursor leaving the cell's attribute as it is (function 0Ah).
void bios_read_cursor_position(uint8_t* row, uint8_t* column);
void bios_set_cursor_position(uint8_t row, uint8_t column);
void bios_write_char_at_cursor(uint8_t ch);
