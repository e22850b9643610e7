#define NCURSES_WIDECHAR 1
#include "host/console/tty_keys.h"

#include <curses.h>

#include <cstdio>

#include "host/console/keystrokes.h"
#include "host/text/cp437.h"

namespace host {
namespace {

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr uint8_t ASCII_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-9 :;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-Z [\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-z {|}~
};

// The scan code of the key that types the printable character c.
constexpr uint8_t scan_of(char c) { return ASCII_SCAN[c - 0x20]; }

// The first function key of each group: no modifier, Shift, Ctrl and Alt.
constexpr uint8_t F1_SCANS[4] = {SCAN_F1, SCAN_SHIFT_F1, SCAN_CTRL_F1, SCAN_ALT_F1};
// A table of its own, because F11 does not follow F10: plain F10 is 0x44 but F11 is 0x85. Both
// tables share one modifier order, so one index serves either.
constexpr uint8_t F11_SCANS[4] = {SCAN_F11, SCAN_SHIFT_F11, SCAN_CTRL_F11, SCAN_ALT_F11};

// The keypad's keys by curses key code; the function keys are counted.
struct KeypadKey {
  int code;
  uint16_t key;
};

// Backspace and Enter carry their ASCII codes here, so they give the same words whether curses
// reports them as key codes or as characters.
constexpr KeypadKey KEYPAD_KEYS[] = {
    {KEY_HOME, key_word(SCAN_HOME, 0)},    {KEY_A1, key_word(SCAN_HOME, 0)},
    {KEY_FIND, key_word(SCAN_HOME, 0)},    {KEY_UP, key_word(SCAN_UP, 0)},
    {KEY_PPAGE, key_word(SCAN_PGUP, 0)},   {KEY_A3, key_word(SCAN_PGUP, 0)},
    {KEY_LEFT, key_word(SCAN_LEFT, 0)},    {KEY_B2, key_word(SCAN_KEYPAD_CENTRE, 0)},
    {KEY_RIGHT, key_word(SCAN_RIGHT, 0)},  {KEY_END, key_word(SCAN_END, 0)},
    {KEY_C1, key_word(SCAN_END, 0)},       {KEY_SELECT, key_word(SCAN_END, 0)},
    {KEY_DOWN, key_word(SCAN_DOWN, 0)},    {KEY_NPAGE, key_word(SCAN_PGDN, 0)},
    {KEY_C3, key_word(SCAN_PGDN, 0)},      {KEY_IC, key_word(SCAN_INSERT, 0)},
    {KEY_DC, key_word(SCAN_DELETE, 0)},    {KEY_BACKSPACE, KEY_WORD_BACKSPACE},
    {KEY_ENTER, KEY_WORD_ENTER},           {KEY_BTAB, key_word(SCAN_TAB, 0)},
};

}  // namespace

uint16_t character_key(char32_t c) {
  // The switch comes before the ranges because Enter, Tab, Backspace and Ctrl-J also lie in
  // 01h-1Ah: 0Dh would otherwise come out with the scan code of M.
  switch (c) {
    case '\r': return KEY_WORD_ENTER;
    // The console sets nonl(), so Enter arrives as a carriage return and a line feed can stand for
    // Ctrl-J, 0x240A.
    case '\n': return key_word(scan_of('J'), 0x0A);  // Ctrl-J
    case 0x1B: return KEY_WORD_ESCAPE;
    case 0x08:
    case 0x7F: return KEY_WORD_BACKSPACE;
    case '\t': return KEY_WORD_TAB;
    // The word is 0x0300: the scan code keeps it from being 0, which would read as no key.
    case 0x00: return key_word(scan_of('@'), 0x00);  // Ctrl-@
    case 0x1C: return key_word(scan_of('\\'), 0x1C);  // Ctrl-backslash
    case 0x1D: return key_word(scan_of(']'), 0x1D);  // Ctrl-]
    case 0x1E: return key_word(scan_of('^'), 0x1E);  // Ctrl-^
    case 0x1F: return key_word(scan_of('_'), 0x1F);  // Ctrl-_
    default: break;
  }
  // 01h becomes 'A' with scan code 0x1E, so Ctrl-A is 0x1E01.
  if (c >= 0x01 && c <= 0x1A) return key_word(scan_of(char('A' + c - 1)), uint8_t(c));  // Ctrl-letter
  if (c >= 0x20 && c <= 0x7E) return key_word(scan_of(char(c)), uint8_t(c));
  // Characters beyond ASCII have no key on the US layout, so they go out as their code page 437
  // byte with scan code 0.
  int b = cp437_from_unicode(char32_t(c));
  return b > 0 ? key_word(0, uint8_t(b)) : 0;
}

uint16_t function_key(int n) {
  if (n < 1 || n > 60) return 0;
  // For n = 34, 33 / 12 is group 2 and 33 % 12 is key 9: Ctrl-F10, 0x5E + 9 = 0x67.
  int group = (n - 1) / 12;           // 0 plain, 1 shift, 2 ctrl, 3 ctrl-shift, 4 alt
  int key = (n - 1) % 12;             // 0 = F1
  // Ctrl-Shift borrows the Ctrl scan codes, and Alt moves down to 3, the last index of the
  // four-entry tables.
  int modifier = group == 3 ? 2 : group == 4 ? 3 : group;
  if (key < 10) return key_word(uint8_t(F1_SCANS[modifier] + key), 0);
  return key_word(uint8_t(F11_SCANS[modifier] + (key - 10)), 0);
}

uint16_t keypad_key(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(60)) return function_key(code - KEY_F0);
  for (const KeypadKey& k : KEYPAD_KEYS)
    if (k.code == code) return k.key;
  return 0;
}

// Sequences that terminals send for keys their terminfo entry may not name,
// the modified function keys above all (Ctrl-F10 is "\e[21;5~" on xterm and
// its followers, "\e[21^" on rxvt).
void define_missing_keys() {
  auto add = [](const char* seq, int code) {
    // A sequence that is already bound, or that clashes with a longer bound one, gives a nonzero
    // answer and is passed over.
    if (key_defined(seq) == 0) define_key(seq, code);
  };
  // The first four stay null because F1 to F4 are built from F_SS3 in the loop below and never
  // reach the tilde form.
  static const char* const F_TILDE[12] = {nullptr, nullptr, nullptr, nullptr, "15", "17", "18", "19", "20", "21", "23", "24"};
  static const char F_SS3[4] = {'P', 'Q', 'R', 'S'};
  static const int MODIFIER_PARAM[4] = {1, 2, 5, 3};  // none, Shift, Ctrl, Alt (xterm's 1 + bits)
  // The jump from 12 to 24 to 48 leaves out 36, the Ctrl-Shift block. These bases must match the
  // groups of twelve in function_key.
  static const int GROUP_BASE[4] = {0, 12, 24, 48};
  char seq[16];
  for (int m = 0; m < 4; ++m) {
    for (int k = 0; k < 12; ++k) {
      // With m = 2 and k = 9 this is KEY_F(34), bound to "\033[21;5~".
      int code = KEY_F(GROUP_BASE[m] + k + 1);
      if (k < 4) {
        if (m == 0) std::snprintf(seq, sizeof seq, "\033O%c", F_SS3[k]);
        else std::snprintf(seq, sizeof seq, "\033[1;%d%c", MODIFIER_PARAM[m], F_SS3[k]);
      } else {
        if (m == 0) std::snprintf(seq, sizeof seq, "\033[%s~", F_TILDE[k]);
        else std::snprintf(seq, sizeof seq, "\033[%s;%d~", F_TILDE[k], MODIFIER_PARAM[m]);
      }
      add(seq, code);
    }
  }
  static const char* const RXVT_F[10] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
  for (int k = 0; k < 10; ++k) {
    std::snprintf(seq, sizeof seq, "\033[%s~", RXVT_F[k]);
    add(seq, KEY_F(k + 1));
    std::snprintf(seq, sizeof seq, "\033[%s^", RXVT_F[k]);
    // 24 is the Ctrl base from GROUP_BASE, so "\033[21^" also stands for KEY_F(34).
    add(seq, KEY_F(24 + k + 1));
  }
  static const struct {
    const char* seq;
    int code;
  } OTHERS[] = {
      {"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
      {"\033[H", KEY_HOME}, {"\033[F", KEY_END},  {"\033OH", KEY_HOME},  {"\033OF", KEY_END},
      {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END},
      {"\033[2~", KEY_IC},  {"\033[3~", KEY_DC},  {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
  };
  for (const auto& o : OTHERS) add(o.seq, o.code);
}

}  // namespace host
