// The publication menu and the menu box shared with the article menu.
#pragma once

#include <cstdint>

extern char menu_box_top[128];
extern char menu_box_title[128];
extern char menu_box_subtitle[128];
extern char menu_box_bottom[128];
extern char menu_answer[4];
// The box and the answer back to empty (a harness that runs many sessions).
void reset_menu_state();

void build_menu_box();
void publication_menu();
void centre_text(char* text, int16_t width);

// Rebuilds the box's two middle lines from their texts, centred in 74 columns.
void set_menu_box_titles(const char* title, const char* subtitle);
// Writes the four box lines and a blank line.
void show_menu_box();
// Selections shown on one page of either menu.
constexpr int MENU_PAGE = 15;

// Whether the answer holds the letter at one of the two positions (from 0).
bool answer_letter_at(const char* answer, char letter, int first, int second);
// "No more selections available." and the yes-or-no question: true for Y.
bool ask_view_from_top();
// The [T]op and [M]ore answers of both menus: moves *page_first over a menu
// of item_count selections; false when the answer is neither.
bool turn_menu_page(int16_t* page_first, int item_count);
