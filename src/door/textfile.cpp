// Text file display through the caller output, paged by the MORE prompt, and
// the file-existence test.
#include "door/textfile.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/config.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/sauce.h"
#include "door/status.h"
#include "hw/local_keyboard.h"
#include "hw/serial.h"
#include "hw/video_adapter.h"

constexpr int CTRL_Z = 0x1A;

bool file_exists(const char* path) {
  if (path[0] == '\0') return false;  // an empty name names no file
  int error = dos_open_close(path, SHARE_DENY_NONE);  // read only, deny none
  return error == 0 || error == DOS_ERR_ACCESS_DENIED;
}

bool colour_variant_name(const char* name, char* out, size_t size) {
  if (name[0] == '\0') return false;  // "G" alone would be some other file
  int written = std::snprintf(out, size, "%sG", name);
  return written > 0 && size_t(written) < size;
}

// How many of the first n bytes come before the first line feed or Ctrl-Z,
// both looked for in one pass.
static size_t before_line_end(const uint8_t* text, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(CTRL_Z);
  for (; k + 16 <= n; k += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    unsigned ends = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, eof))));
    if (ends != 0) return k + size_t(std::countr_zero(ends));
  }
#endif
  while (k < n && text[k] != '\n' && text[k] != CTRL_Z) ++k;
  return k;
}

// After a line feed: a Ctrl-K or Ctrl-X waiting from the sysop or the caller
// stops the display; other keys waiting here are thrown away.
static bool stop_key_waiting() {
  if (!peek_key()) return false;
  int key = -1;
  uint8_t scan = 0, ascii = 0;
  if (bios_key_waiting(&scan, &ascii)) {
    key = read_local_key();
    if (paging.nonstop && key != KEY_CTRL_K && key != KEY_CTRL_X) return false;
  }
  if (!caller.local_mode && !serial_rx_empty()) {
    int16_t b = serial_receive_byte();
    if (b >= 0) key = b;
    if (paging.nonstop && key != KEY_CTRL_K && key != KEY_CTRL_X) return false;
  }
  return key == KEY_CTRL_K || key == KEY_CTRL_X;
}

void show_file_bytes(DosFile* f, long end) {
  long at = dos_ftell(f);
  while (!paging.stop) {
    // The bytes read ahead go out in place, a run up to a line feed (the
    // checks below come after it) or a Ctrl-Z (never shown) at a time.
    size_t ready = 0;
    const uint8_t* ahead = dos_freadptr(f, &ready);
    if (at >= end) break;
    if (ahead != nullptr && long(ready) > end - at) ready = size_t(end - at);
    if (ahead != nullptr) {
      size_t run = before_line_end(ahead, ready);
      out_run(ahead, run);
      dos_freadptrinc(f, run);
      at += long(run);
      if (run < ready && ahead[run] == CTRL_Z) dos_freadptrinc(f, 1), ++at;
      if (run == ready || ahead[run] == CTRL_Z) continue;
    }
    int c = dos_fgetc(f);
    if (c == DOS_EOF) break;
    ++at;
    if (c == CTRL_Z) continue;
    out_char(uint8_t(c));
    if (c != '\n') continue;
    if (paging.restart) {
      dos_fseek(f, 0, SEEK_SET);
      at = 0;
      paging.restart = 0;
    }
    if (stop_key_waiting()) {
      paging.line_count = 0;
      out_newlines(1);
      break;
    }
  }
}

DosFile* open_display_file(const char* name, char* variant, size_t size) {
  const char* chosen = name;
  if (caller.caller_ansi && colour_variant_name(name, variant, size) && file_exists(variant)) {
    chosen = variant;
  }
  out_newlines(1);
  update_status_clock();
  return dos_fopen(chosen, "rb", SHARE_DENY_NONE);
}

void begin_paged_display() {
  paging.stop = 0;
  paging.nonstop = 0;
  paging.line_count = 0;
  paging.enabled = 1;
  hide_cursor();
  out_ansi(COLOUR_BRIGHT_YELLOW);
}

void display_text_file(const char* name) {
  char variant[DOS_PATH_MAX];
  DosFile* f = open_display_file(name, variant, sizeof variant);
  if (f == nullptr) return;
  // The C runtime's own read buffer, let go with the file: at its close, or
  // by the runtime's exit when the door ends inside the display.
  dos_setvbuf(f, nullptr, 4096);

  SauceRecord sauce;
  read_sauce(f, &sauce);
  begin_paged_display();
  if (ice_colours_on()) ice_colours(false);
  show_file_bytes(f, sauce.text_size);

  paging.enabled = 0;
  show_cursor();
  dos_fclose(f);
  paging.restart = 0;
  out_newlines(1);
}
