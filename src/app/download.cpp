// Protocol downloads: the sysop's protocol list and screen, the caller's
// choice, and the protocol's batch file run with the port, the rates and the
// file, inside a framed window on the sysop's screen.
#include "app/download.h"

#include <cstdio>
#include <cstring>

#include "app/pubmenu.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/textfile.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"

// A piece of PROTO.DAT: 79 characters with the line end, and the terminator.
constexpr int PROTOCOL_LINE_SIZE = 80;

// The saved block under the window: rows 3 to 16, columns 8 to 71.
constexpr uint16_t BLOCK_TOP = 3;
constexpr uint16_t BLOCK_LEFT = 8;
constexpr uint16_t BLOCK_BOTTOM = 16;
constexpr uint16_t BLOCK_RIGHT = 71;
constexpr uint16_t BLOCK_PARAGRAPHS = 0x72;
constexpr uint8_t FRAME_ATTRIBUTE = 0x0F;

// What the caller's end sends once the transfer program has ended (a
// receiver's closing bytes) is dropped until the line is this quiet, for
// this long at most.
constexpr uint16_t LEFTOVER_QUIET_TICKS = 5;  // a little over a quarter second
constexpr uint16_t LEFTOVER_MAX_TICKS = 36;   // about two seconds

// The protocols PROTO.DAT offers, and the saved block under the transfer
// window while it is up.
struct DownloadState {
  ProtocolEntry protocol_keys[MAX_PROTOCOLS] = {};
  int16_t protocol_count = 0;
  uint16_t window_segment = 0;
};

static DownloadState download;

int load_protocols(DosFile* file) {
  char line[PROTOCOL_LINE_SIZE];
  download.protocol_count = 0;
  int16_t number = 1;
  while (download.protocol_count < MAX_PROTOCOLS && dos_fgets(line, sizeof line, file) != nullptr) {
    download.protocol_keys[download.protocol_count] = ProtocolEntry{.key = line[0], .line = number};
    download.protocol_count++;
    // The rest of a longer line is read as the next piece, on the same line.
    if (std::strchr(line, '\n') != nullptr && number < INT16_MAX) ++number;
  }
  return download.protocol_count;
}

const ProtocolEntry& protocol_entry(int index) { return download.protocol_keys[index]; }

// Reads the protocol keys and builds the prompt that offers them.
static void read_protocols(DosFile* file, char* prompt, size_t size) {
  snprintf(prompt, size, PROTOCOL_PROMPT_FORMAT, COLOUR_BRIGHT_YELLOW, COLOUR_GREEN,
           (int)input_state.minutes_left, COLOUR_BRIGHT_YELLOW);
  load_protocols(file);
  for (int i = 0; i < download.protocol_count; i++) {
    size_t used = strlen(prompt);
    snprintf(prompt + used, size - used, PROTOCOL_PROMPT_KEY_FORMAT, download.protocol_keys[i].key);
  }
  size_t used = strlen(prompt);
  snprintf(prompt + used, size - used, "%s", PROTOCOL_PROMPT_END);
}

int find_protocol(char answer) {
  for (int i = 0; i < download.protocol_count; i++) {
    if (download.protocol_keys[i].key == answer) return i;
  }
  return -1;
}

// A key names a batch file in the current directory only when it can stand
// in a DOS file name: a separator, a drive colon or a wildcard would make
// "TH-S%c.BAT" point somewhere else.
static int key_names_file(char key) {
  unsigned char c = (unsigned char)key;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 1;
  return c != '\0' && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool protocol_batch_name(char key, char* out, size_t size) {
  snprintf(out, size, "TH-S%c.BAT", key);
  return key_names_file(key) != 0;
}

// A notice in bright red that the caller dismisses with a key.
static void show_notice(const char* message) {
  char text[256];
  snprintf(text, sizeof text, "%s%s%s", COLOUR_BRIGHT_RED, message, COLOUR_BRIGHT_YELLOW);
  print_text(text, 0, 1);
  wait_any_key();
}

static void show_missing(const char* name) {
  char message[256];
  snprintf(message, sizeof message, FILE_MISSING_FORMAT, name);
  show_notice(message);
}

void download_file(const char* path) {
  DosFile* file = dos_fopen("PROTO.DAT", "rt", SHARE_DENY_WRITE);
  if (file == nullptr) {
    show_notice(PROTOCOL_FILE_MISSING);
    return;
  }
  check_time_limit();
  clear_screen();
  char prompt[256];
  read_protocols(file, prompt, sizeof prompt);
  dos_fclose(file);

  for (;;) {
    clear_screen();
    display_text_file("PROTO");
    print_text(prompt, 0, 0);
    blank_field(menu_answer, 2);
    input_line(menu_answer);

    if (caller.local_mode) {
      show_notice(NO_LOCAL_DOWNLOAD);
      return;
    }
    if (menu_answer[0] == '\0') return;
    int chosen = find_protocol(menu_answer[0]);
    if (chosen < 0) continue;  // not a listed key: the protocol menu again

    char key = download.protocol_keys[chosen].key;
    char batch[16];
    if (!protocol_batch_name(key, batch, sizeof batch) || !file_exists(batch)) {
      show_missing(batch);
      return;
    }
    if (!file_exists(path)) {
      show_missing(path);
      return;
    }

    clear_screen();
    print_text(DOWNLOAD_BEGIN, 0, 1);

    char port[8], dte[8], baud[8];
    snprintf(port, sizeof port, "%d", caller.port_number + 1);
    snprintf(dte, sizeof dte, "%u", (unsigned)caller.dte_rate);
    snprintf(baud, sizeof baud, "%u", (unsigned)caller.baud_rate);
    const char* argv[] = {batch, port, dte, path, baud, nullptr};

    open_program_window();
    // Of the arguments only %3, the file to send, names a file.
    int result = dos_spawn_wait(batch, argv, CHILD_STDIO_COM_BASE + caller.port_number, 1u << 3);
    close_program_window();

    print_text(result == 0 ? DOWNLOAD_COMPLETED : DOWNLOAD_NOT_COMPLETED, 0, 1);
    drop_transfer_leftovers();
    if (result == 0) return;
  }
}

void drop_transfer_leftovers() {
  // Aligned to a tick, so that each turn below is one whole tick.
  delay_ticks(1);
  serial_flush_rx();
  uint16_t quiet = 0;
  for (uint16_t waited = 0; quiet < LEFTOVER_QUIET_TICKS && waited < LEFTOVER_MAX_TICKS; ++waited) {
    delay_ticks(1);
    if (serial_rx_empty()) {
      ++quiet;
    } else {
      serial_flush_rx();
      quiet = 0;
    }
  }
}

void open_program_window() {
  download.window_segment = dos_alloc_paragraphs(BLOCK_PARAGRAPHS);
  if (download.window_segment == 0) return;
  local_put_string("\x1b[s");
  save_screen_block(BLOCK_TOP, BLOCK_LEFT, BLOCK_BOTTOM, BLOCK_RIGHT, download.window_segment);

  // The frame goes on the local screen only, drawn straight in 0x0F.
  char edge[BLOCK_RIGHT - BLOCK_LEFT + 2];
  uint8_t door_attribute = local_attribute;
  local_attribute = FRAME_ATTRIBUTE;
  edge[0] = '\xDA';
  memset(edge + 1, '\xC4', BLOCK_RIGHT - BLOCK_LEFT - 1);
  edge[BLOCK_RIGHT - BLOCK_LEFT] = '\xBF';
  edge[BLOCK_RIGHT - BLOCK_LEFT + 1] = '\0';
  local_cursor.row = BLOCK_TOP;
  local_cursor.column = BLOCK_LEFT;
  local_put_string(edge);
  for (uint8_t row = BLOCK_TOP + 1; row <= BLOCK_BOTTOM; row++) {
    local_cursor.row = row;
    local_cursor.column = BLOCK_LEFT;
    local_put_char(0xB3);
    local_cursor.row = row;
    local_cursor.column = BLOCK_RIGHT;
    local_put_char(0xB3);
  }
  edge[0] = '\xC0';
  edge[BLOCK_RIGHT - BLOCK_LEFT] = '\xD9';
  local_cursor.row = BLOCK_BOTTOM;
  local_cursor.column = BLOCK_LEFT;
  local_put_string(edge);
  // The local screen goes on mirroring the caller's in the door's colour.
  local_attribute = door_attribute;

  confine_video_output(BLOCK_TOP + 1, BLOCK_LEFT + 1, BLOCK_BOTTOM - 1, BLOCK_RIGHT - 1);
  // The colour sequence goes out through DOS as text when no console driver
  // understands it: with the cursor in the window it lands where the clear
  // below wipes it, not beside the frame, where nothing would put it back.
  local_cursor.row = BLOCK_TOP + 1;
  local_cursor.column = BLOCK_LEFT + 1;
  show_cursor();
  set_dos_colour(14, 1);
  clear_local_screen();
}

void close_program_window() {
  if (download.window_segment == 0) return;
  release_video_output();
  restore_screen_block(BLOCK_TOP, BLOCK_LEFT, BLOCK_BOTTOM, BLOCK_RIGHT, download.window_segment);
  dos_free_paragraphs(download.window_segment);
  download.window_segment = 0;
  local_put_string("\x1b[u");
}

void reset_download_state() { download = DownloadState{}; }
