// The publication menu and the four-line menu box that the article menu
// shares with it.
#include "app/pubmenu.h"

#include <cstdio>
#include <cstring>

#include "app/masked_input.h"
#include "app/publications.h"
#include "app/toc.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"

// Draws the framed title box and runs the publication menu, a page of entries at a time.
// build_menu_box must run once before the first show_menu_box, as it makes the frame's top and
// bottom; the two middle lines are made anew by set_menu_box_titles. Each round of
// publication_menu reads an answer into menu_answer, then tries it as Q, as a paging letter and
// last as a number.
char menu_box_top[128] = "";
char menu_box_title[128] = "";
char menu_box_subtitle[128] = "";
char menu_box_bottom[128] = "";
char menu_answer[4] = "";

void reset_menu_state() {
  menu_box_top[0] = menu_box_title[0] = menu_box_subtitle[0] = menu_box_bottom[0] = '\0';
  menu_answer[0] = '\0';
}

constexpr const char* BOX_COLOUR = "\x1b[33;44;1m";  // bright yellow on blue
constexpr const char* BOX_RESET = "\x1b[0m";

// Measures the text again for each piece, so out must already hold a terminated string; what does
// not fit in size is cut.
static void append_repeated(char* out, size_t size, const char* piece, int count) {
  for (int i = 0; i < count; ++i) {
    size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s", piece);
  }
}

void build_menu_box() {
  std::snprintf(menu_box_top, sizeof menu_box_top, " %s\xDA", BOX_COLOUR);
  append_repeated(menu_box_top, sizeof menu_box_top, "\xC4", 76);
  size_t used = std::strlen(menu_box_top);
  std::snprintf(menu_box_top + used, sizeof menu_box_top - used, "\xBF%s", BOX_RESET);

  std::snprintf(menu_box_bottom, sizeof menu_box_bottom, " %s\xC0", BOX_COLOUR);
  append_repeated(menu_box_bottom, sizeof menu_box_bottom, "\xC4", 62);
  used = std::strlen(menu_box_bottom);
  // The version takes three columns, so this line is 79 wide like the top: 1 blank, 1 corner, 62
  // dashes, 13 of text, 1 dash and 1 corner.
  std::snprintf(menu_box_bottom + used, sizeof menu_box_bottom - used, "TomeHall v%3s\xC4\xD9%s",
                door_version, BOX_RESET);
}

void centre_text(char* text, int16_t width) {
  int len = int(std::strlen(text));
  if (len >= width) return;
  int pad = (width - len) / 2;
  if (pad <= 0) return;
  // The terminator moves too. Only the left is padded: 10 characters in 74 columns get 32 blanks
  // in front, and build_box_middle's format fills the right. The buffer needs room for the shifted
  // text.
  std::memmove(text + pad, text, size_t(len) + 1);
  std::memset(text, ' ', size_t(pad));
}

// One middle line of the box: the text centred in 74 columns inside the frame.
static void build_box_middle(char* line, size_t size, const char* text) {
  char centred[100];
  std::snprintf(centred, sizeof centred, "%.78s", text);
  centre_text(centred, 74);
  if (std::snprintf(line, size, " \x1b[33;44;1m\xB3 %-74s \xB3\x1b[0m", centred) < 0) line[0] = '\0';
}

void set_menu_box_titles(const char* title, const char* subtitle) {
  build_box_middle(menu_box_title, sizeof menu_box_title, title);
  build_box_middle(menu_box_subtitle, sizeof menu_box_subtitle, subtitle);
}

void show_menu_box() {
  print_text(menu_box_top, 0, 1);
  print_text(menu_box_title, 0, 1);
  print_text(menu_box_subtitle, 0, 1);
  print_text(menu_box_bottom, 0, 1);
  out_newlines(1);
}

// Two positions are tested because the answer keeps its leading blanks: both "Q" and " Q" match.
bool answer_letter_at(const char* answer, char letter, int first, int second) {
  int len = int(std::strlen(answer));
  return (first < len && answer[first] == letter) || (second < len && answer[second] == letter);
}

// The "view from the top?" question of both menus: true for a Y.
bool ask_view_from_top() {
  print_text(NO_MORE_SELECTIONS, 0, 1);
  print_text(VIEW_FROM_TOP_QUESTION, 0, 0);
  blank_field(menu_answer, 4);
  input_line(menu_answer);
  return answer_letter_at(menu_answer, 'Y', 0, 1);
}

// True means that the answer was a paging letter and the menu should be drawn again, even if the
// page stays the same. The question asked after the last page overwrites menu_answer, so the
// caller must not read it after a true.
bool turn_menu_page(int16_t* page_first, int item_count) {
  if (answer_letter_at(menu_answer, 'T', 0, 1)) {
    *page_first = 0;
    return true;
  }
  if (answer_letter_at(menu_answer, 'M', 0, 1)) {
    if (*page_first + MENU_PAGE < item_count) {
      *page_first = int16_t(*page_first + MENU_PAGE);
    } else if (ask_view_from_top()) {
      *page_first = 0;
    }
    return true;
  }
  return false;
}

void publication_menu() {
  int16_t page_first = 0;
  char line[200];
  for (;;) {
    clear_screen();
    set_menu_box_titles(door_settings.bbs_name, PUBLICATION_MENU_SUBTITLE);
    show_menu_box();

    int shown = 0;
    // Numbers run through the whole list, not the page, so an entry on another page can be chosen
    // too.
    for (int i = page_first; i < publication_count && shown < MENU_PAGE; ++i, ++shown) {
      std::snprintf(line, sizeof line, "%s     %2d)  %s%s", COLOUR_BRIGHT_WHITE, i + 1,
                    COLOUR_BRIGHT_YELLOW, publications[i].name);
      print_text(line, 0, 1);
    }
    // Fills up a short page to keep the prompt low on the screen: 3 entries are followed by 13
    // newlines.
    if (shown < MENU_PAGE) out_newlines(uint8_t(16 - shown));

    char prompt[256];
    std::snprintf(prompt, sizeof prompt, PUBLICATION_PROMPT_FORMAT,
                  COLOUR_BRIGHT_YELLOW, COLOUR_BRIGHT_RED, publication_count, COLOUR_BRIGHT_YELLOW,
                  publication_count > MENU_PAGE ? PUBLICATION_PAGING_CHOICES : "");
    print_text(prompt, 0, 0);

    // Must be set before masked_input, whose check reads it both as the highest number and to
    // decide whether M and T are answers.
    menu_checks.item_count = publication_count;
    blank_field(menu_answer, 4);
    masked_input(menu_answer, "XXX", check_menu_answer);

    if (answer_letter_at(menu_answer, 'Q', 0, 1)) return;
    if (turn_menu_page(&page_first, publication_count)) continue;
    int32_t n = leading_number(menu_answer);
    if (n >= 1 && n <= publication_count) {
      open_publication(int16_t(n - 1));
    } else {
      // Reached, for example, by A, which check_menu_answer accepts as a letter but which gives
      // the number 0 here.
      std::snprintf(line, sizeof line, SELECTION_NOT_AVAILABLE_FORMAT,
                    COLOUR_BRIGHT_RED, COLOUR_BRIGHT_YELLOW);
      print_text(line, 1, 1);
    }
    if (publication_count <= MENU_PAGE) page_first = 0;
  }
}
