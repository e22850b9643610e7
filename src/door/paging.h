// The page state shared by the displays, chat and the page-full prompt.
#pragma once

#include <cstdint>

extern int16_t page_line_count;
extern uint8_t paging_enabled;
extern uint8_t page_stop;
extern uint8_t page_nonstop;
extern uint8_t page_restart;
extern uint8_t autoread_active;
