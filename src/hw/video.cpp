#include "hw/video.h"

uint16_t crtc_port = 0;
uint16_t screen_segment = 0xB800;
uint8_t snow_free = 0;
uint8_t cursor_visible = 0;
ConfineWindow confine_window = {0, 0, 22, 79};
uint8_t hook_attribute = 7;
uint8_t console_colour = 7;
uint8_t hook_busy = 0;
uint8_t status_busy = 0;
uint8_t multitasker_present = 0;

void detect_video_adapter() {}
void show_cursor() {}
void hide_cursor() {}
void clear_local_screen() {}
void clear_text_area() {}
void save_screen_block(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
void restore_screen_block(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
void confine_video_output(uint8_t, uint8_t, uint8_t, uint8_t) {}
void release_video_output() {}
void set_dos_colour(int, int) {}
void save_dos_colour() {}
void hook_break_keys() {}
void unhook_break_keys() {}
int bios_key_waiting(uint8_t*, uint8_t*) { return 0; }
int16_t read_local_key() { return 13; }
void delay_ticks(uint16_t) {}
uint16_t detect_multitasker() { return 0; }
void give_time_slice() {}
void speaker_tone(uint16_t, uint16_t) {}
