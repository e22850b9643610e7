// What the session layer says to the caller, in one table. Where the door
// erases a text again, the width it erases by is computed from the text.
#pragma once

#include <cstdint>

// The columns a text takes on the screen: every byte but the control
// characters and the ANSI sequences (ESC [ parameters and a final letter).
constexpr int16_t visible_width(const char* text) {
  int16_t width = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\x1b' && p[1] == '[') {
      p += 2;
      while (*p != '\0' && !(*p >= '@' && *p <= '~')) ++p;
      if (*p == '\0') break;
    } else if (static_cast<unsigned char>(*p) >= 0x20) {
      ++width;
    }
  }
  return width;
}

// The input waits and the monitors.
inline constexpr char ANY_KEY_PROMPT[] = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
inline constexpr int16_t ANY_KEY_PROMPT_WIDTH = visible_width(ANY_KEY_PROMPT);
inline constexpr char NO_RESPONSE[] = "\r\n\r\nNo Response In 4 Minutes!";
inline constexpr char TIME_EXPIRED[] = "\r\n\r\nYour Time Has Expired!\r\n";
inline constexpr char FIVE_MINUTE_WARNING[] = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
inline constexpr char LOST_CARRIER[] = "\r\n\r\nLost Carrier!\r\n";

// Start-up and the way back to the board.
inline constexpr char CANNOT_OPEN_PORT[] = "Cannot Open Communications Port!\r\n";
inline constexpr char COULD_NOT_READ_DOOR_SYS[] = "Could Not Read DOOR.SYS";
inline constexpr char COULD_NOT_READ_DOOR32_SYS[] = "Could Not Read DOOR32.SYS";
inline constexpr char FAREWELL_FORMAT[] = "Returning to %s.\r\n";  // the board's name

// The sysop's keys and chat.
inline constexpr char EJECTED[] = "Returning You To The BBS";
inline constexpr char SHELL_LEAVING[] = " Has Exited To Dos, Please Wait ...";  // after the sysop's name
inline constexpr char SHELL_BACK[] = "I'm Back!";
inline constexpr char CHAT_GREETING[] = "Hi, This Is ";  // before the sysop's name
