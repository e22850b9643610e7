#include "door/status.h"

uint8_t status_user_shown = 0;

void show_status_line(int) {}
void update_status_clock() {}
