#include "hw/screen.h"

uint8_t local_attribute = 7;
ScreenPos local_cursor = {0, 0};
ScreenPos saved_cursor = {0, 0};
uint8_t output_mode = 0;
uint8_t colours_enabled = 0;

int local_put_char(uint8_t) { return 0; }
void local_put_string(const char*) {}
void compute_output_mode() {}
void init_local_screen() {}
void reset_local_screen() {}
