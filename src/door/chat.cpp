// Chat: the sysop and the caller type into one conversation, the sysop in
// bright green and the caller in bright white, with a word wrap at 76 columns.
#include "door/chat.h"

#include <cstring>

#include "door/config.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/texts.h"
#include "hw/cruntime.h"
#include "hw/local_keyboard.h"
#include "hw/serial.h"

namespace {

constexpr uint8_t CHAT_WRAP_WIDTH = 76;
constexpr int WORD_BUFFER_SIZE = 90;

// The conversation's state: the word wrap, shared by both sides, and the
// paging to give back at the end.
struct ChatState {
  uint8_t wrap_width = CHAT_WRAP_WIDTH;
  int8_t column = 0;       // characters written on the current line
  int8_t word_length = 0;  // 0: no word collected; else 1 + characters in word_buffer
  char word_buffer[WORD_BUFFER_SIZE] = {};
  // The word in word_buffer is only the character that crossed the margin, with
  // nothing of it on the line: the wrap erases nothing, so a line typed without
  // a space keeps its last character.
  uint8_t word_off_line = 0;
  uint8_t saved_paging_enabled = 0;
};

ChatState chat;

void empty_word_buffer() { std::memset(chat.word_buffer, 0, sizeof chat.word_buffer); }

void stop_collecting() {
  chat.word_length = 0;
  chat.word_off_line = 0;
}

}  // namespace

void chat_wrap_word() {
  int len = chat.word_length <= 0 ? 0 : chat.word_length - 1;
  if (len > WORD_BUFFER_SIZE - 1) len = WORD_BUFFER_SIZE - 1;
  chat.word_buffer[len] = '\0';

  // The buffer already holds the character that crossed the margin, which is
  // not on the screen yet: erasing one per character takes the part of the
  // word on the line and the space in front of it.
  if (!chat.word_off_line) {
    for (int i = 0; i < len; ++i) erase_chars(1);
  }
  out_string("\r\n");
  out_string(chat.word_buffer);
  ++paging.line_count;  // these newlines are not counted by the page-full check

  chat.column = int8_t(len);
  stop_collecting();
  empty_word_buffer();
}

void chat_put_char(uint8_t ch) {
  // Word tracking.
  if (ch == ' ') {
    empty_word_buffer();
    chat.word_length = 1;
    chat.word_off_line = 0;
    if (chat.column >= chat.wrap_width) {
      // A space typed at the margin ends the line.
      stop_collecting();
      ch = KEY_ENTER;
    }
  } else if (ch != KEY_BACKSPACE && ch != KEY_DEL && chat.word_length > 0) {
    if (chat.word_length <= WORD_BUFFER_SIZE - 1) {
      chat.word_buffer[chat.word_length - 1] = char(ch);
      ++chat.word_length;
    }
  }

  if (ch == KEY_BACKSPACE || ch == KEY_DEL) {
    if (chat.column > 0) {
      erase_chars(1);
      --chat.column;
      if (chat.word_length > 0) --chat.word_length;
    }
    return;
  }

  if (chat.column >= chat.wrap_width && ch != KEY_ENTER) {
    if (chat.word_length <= 0) {
      chat.word_buffer[0] = char(ch);
      chat.word_buffer[1] = '\0';
      chat.word_length = 2;
      chat.word_off_line = 1;
    }
    chat_wrap_word();
  } else {
    out_char(ch);
    ++chat.column;
  }

  if (ch == KEY_ENTER) {
    out_char('\n');
    chat.column = 0;
    stop_collecting();
    empty_word_buffer();
  }
}

void sysop_chat() {
  input_state.chat_active = 1;
  chat = ChatState{};
  suspend_time_limit(1);

  // No page prompt comes up in the middle of a conversation.
  chat.saved_paging_enabled = paging.enabled;
  paging.enabled = 0;

  out_ansi(COLOUR_BRIGHT_GREEN);
  out_newlines(2);
  print_text(CHAT_GREETING, 0, 0);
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

  input_state.chat_active = 0;
  paging.enabled = chat.saved_paging_enabled;
  input_state.last_activity_time = dos_time();
  suspend_time_limit(0);  // gives back the chat's whole minutes
  out_ansi(COLOUR_BRIGHT_YELLOW);
}

void reset_chat_state() { chat = ChatState{}; }
