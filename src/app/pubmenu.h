// The publication menu and the menu box shared with the article menu.
#pragma once

#include <cstdint>

extern char menu_box_top[128];
extern char menu_box_title[128];
extern char menu_box_subtitle[128];
extern char menu_box_bottom[128];
extern char menu_answer[4];

void build_menu_box();
void publication_menu();
void centre_text(char* text, int16_t width);
