// The video hook that keeps a child program's BIOS output in a window of the
// local screen, and the DOS console colour around it.
#pragma once

#include <cstdint>

#include "pc/devices/video.h"

struct ConfineWindow {
  uint8_t top, left, bottom, right;  // 0-based, inclusive
};
struct VideoHook {
  ConfineWindow confine_window = {0, 0, pc::TEXT_ROWS - 1, pc::SCREEN_COLUMNS - 1};
  uint8_t hook_attribute = 7;
  uint8_t console_colour = 7;
  uint8_t hook_busy = 0;
};
extern VideoHook hook_state;

void confine_video_output(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void release_video_output();
void set_dos_colour(int foreground, int background);
void save_dos_colour();
