// The video adapter as the door drives it: which adapter and segment, its
// snow, the cursor shape, clearing and the screen blocks copied around a
// child program.
#pragma once

#include <cstdint>

#include "pc/devices/video.h"

// The adapter as detect_video_adapter finds it.
struct VideoAdapter {
  uint16_t crtc_port = 0;           // 0x3D4 colour, 0x3B4 monochrome
  uint16_t screen_segment = pc::COLOUR_VIDEO_SEGMENT;  // or the monochrome one, or a shadow buffer
  uint8_t snow_free = 0;            // writes need no retrace wait
  uint8_t cursor_visible = 0;
};
extern VideoAdapter video_adapter;

// Set while the status line writes lines 24 and 25.
extern uint8_t status_busy;

void detect_video_adapter();
void show_cursor();
void hide_cursor();
// Attribute bit 7 blinks, or (false) is a bright background: iCE colours.
void set_blink(bool blink);
void clear_local_screen();
void clear_text_area();
void save_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment);
void restore_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment);

// Puts the adapter, hook, break-key and multitasker state back to its
// starting values (tests).
void reset_video_state();
