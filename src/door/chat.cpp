// Chat: the sysop and the caller type into one conversation, the sysop in
// bright green and the caller in bright white, with a word wrap at 76 columns.
#include "door/chat.h"

#include <cstring>

#include "door/config.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/paging.h"
#include "hw/crt.h"
#include "hw/serial.h"
#include "hw/video.h"

namespace {

constexpr uint8_t CHAT_WRAP_WIDTH = 76;
constexpr int WORD_BUFFER_SIZE = 90;

// The word-wrap state, shared by both sides of the conversation.
uint8_t wrap_width = CHAT_WRAP_WIDTH;
int8_t column = 0;       // characters written on the current line
int8_t word_length = 0;  // 0: no word collected; else 1 + characters in word_buffer
char word_buffer[WORD_BUFFER_SIZE];
// The word in word_buffer is only the character that crossed the margin, with
// nothing of it on the line: the wrap erases nothing, so a line typed without
// a space keeps its last character.
uint8_t word_off_line = 0;

uint8_t saved_paging_enabled = 0;

void empty_word_buffer() { std::memset(word_buffer, 0, sizeof word_buffer); }

void stop_collecting() {
  word_length = 0;
  word_off_line = 0;
}

}  // namespace

void chat_wrap_word() {
  int len = word_length <= 0 ? 0 : word_length - 1;
  if (len > WORD_BUFFER_SIZE - 1) len = WORD_BUFFER_SIZE - 1;
  word_buffer[len] = '\0';

  // The buffer already holds the character that crossed the margin, which is
  // not on the screen yet: erasing one per character takes the part of the
  // word on the line and the space in front of it.
  if (!word_off_line) {
    for (int i = 0; i < len; ++i) erase_chars(1);
  }
  out_string("\r\n");
  out_string(word_buffer);
  ++page_line_count;  // these newlines are not counted by the page-full check

  column = int8_t(len);
  stop_collecting();
  empty_word_buffer();
}

void chat_put_char(uint8_t ch) {
  // Word tracking.
  if (ch == ' ') {
    empty_word_buffer();
    word_length = 1;
    word_off_line = 0;
    if (column >= wrap_width) {
      // A space typed at the margin ends the line.
      stop_collecting();
      ch = KEY_ENTER;
    }
  } else if (ch != KEY_BACKSPACE && ch != KEY_DEL && word_length > 0) {
    if (word_length <= WORD_BUFFER_SIZE - 1) {
      word_buffer[word_length - 1] = char(ch);
      ++word_length;
    }
  }

  if (ch == KEY_BACKSPACE || ch == KEY_DEL) {
    if (column > 0) {
      erase_chars(1);
      --column;
      if (word_length > 0) --word_length;
    }
    return;
  }

  if (column >= wrap_width && ch != KEY_ENTER) {
    if (word_length <= 0) {
      word_buffer[0] = char(ch);
      word_buffer[1] = '\0';
      word_length = 2;
      word_off_line = 1;
    }
    chat_wrap_word();
  } else {
    out_char(ch);
    ++column;
  }

  if (ch == KEY_ENTER) {
    out_char('\n');
    column = 0;
    stop_collecting();
    empty_word_buffer();
  }
}

void sysop_chat() {
  chat_active = 1;
  wrap_width = CHAT_WRAP_WIDTH;
  column = 0;
  stop_collecting();
  empty_word_buffer();
  suspend_time_limit(1);

  // No page prompt comes up in the middle of a conversation.
  saved_paging_enabled = paging_enabled;
  paging_enabled = 0;

  out_ansi(COLOUR_BRIGHT_GREEN);
  out_newlines(2);
  print_text("Hi, This Is ", 0, 0);
  print_text(caller.sysop_name, 1, 1);
  out_newlines(1);

  // The key taken last, from either side, decides whether the chat ends.
  int16_t key = 0;
  uint8_t scan = 0;
  uint8_t ascii = 0;
  for (;;) {
    if (key == KEY_CTRL_X) break;
    // Nothing else in a quiet chat would notice a caller who hangs up.
    if (!caller.local_mode) check_carrier();

    // The sysop's part; poll_key serves the caller's bytes first, so those
    // that come in meanwhile are written here too, in the sysop's colour.
    if (bios_key_waiting(&scan, &ascii)) {
      out_ansi(COLOUR_BRIGHT_GREEN);
      while (bios_key_waiting(&scan, &ascii)) {
        key = poll_key();
        if (key == KEY_ESC || key == KEY_CTRL_X || key == KEY_CTRL_K) break;
        if (key >= 1 && key <= 255) chat_put_char(uint8_t(key));
      }
    }

    // The caller's part: bytes as they come, not upper-cased; an ESC is
    // written like any other byte.
    if (!caller.local_mode && !serial_rx_empty()) {
      out_ansi(COLOUR_BRIGHT_WHITE);
      while (!serial_rx_empty()) {
        int16_t b = serial_receive_byte();
        if (b < 0) break;
        key = b;
        if (b == KEY_CTRL_X) break;
        if (b != 0) chat_put_char(uint8_t(b));
      }
    }
    watch_carrier();

    if (key == KEY_ESC) break;
  }

  chat_active = 0;
  paging_enabled = saved_paging_enabled;
  last_activity_time = dos_time();
  suspend_time_limit(0);  // gives back the chat's whole minutes
  out_ansi(COLOUR_BRIGHT_YELLOW);
}

void reset_chat_state() {
  wrap_width = CHAT_WRAP_WIDTH;
  stop_collecting();
  column = 0;
  empty_word_buffer();
  saved_paging_enabled = 0;
}
