#include "door/paging.h"

int16_t page_line_count = 0;
uint8_t paging_enabled = 0;
uint8_t page_stop = 0;
uint8_t page_nonstop = 0;
uint8_t page_restart = 0;
uint8_t autoread_active = 0;
