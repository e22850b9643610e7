// The text video adapter: video memory, the 6845 CRT controller's ports, the
// CGA mode and status registers, and the bridge that shows the screen on the
// sysop's console at a bounded rate and whenever the door waits.
#include "pc/devices/video.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/clock.h"
#include "pc/boot.h"

namespace pc {
namespace {

// While the door runs busy the console gets the screen at most this often.
constexpr int64_t PRESENT_INTERVAL_US = 20'000;

constexpr int CRTC_REGISTERS = 18;

// The retrace bits as a program polling the status register sees them: a few
// reads of display time with short horizontal retraces, then a vertical
// retrace, so every wait for either ends within a handful of reads.
constexpr uint8_t STATUS_SEQUENCE[] = {
    0x00, 0x00, STATUS_DISPLAY_RETRACE, 0x00, STATUS_DISPLAY_RETRACE, 0x00,
    STATUS_DISPLAY_RETRACE | STATUS_VERTICAL_RETRACE, STATUS_DISPLAY_RETRACE | STATUS_VERTICAL_RETRACE,
};

class VideoAdapter : public PortDevice {
 public:
  void reset() {
    std::memset(registers_, 0, sizeof registers_);
    registers_[CRTC_CURSOR_START] = 6;
    registers_[CRTC_CURSOR_END] = 7;
    index_ = 0;
    mode_ = MODE_TEXT_80X25;
    colour_select_ = 0x30;
    status_reads_ = 0;
  }

  uint8_t port_read(uint16_t port) override {
    switch (port & 0x0F) {
      case CRTC_COLOUR_INDEX & 0x0F:  // the index register reads back on later adapters
        return index_;
      case (CRTC_COLOUR_INDEX + CRTC_DATA_OFFSET) & 0x0F:
        return index_ < CRTC_REGISTERS ? registers_[index_] : 0xFF;
      case CGA_STATUS & 0x0F:
        return STATUS_SEQUENCE[status_reads_++ % sizeof STATUS_SEQUENCE];
      case CGA_MODE_CONTROL & 0x0F:  // write-only on a CGA
      default:
        return 0xFF;
    }
  }

  void port_write(uint16_t port, uint8_t value) override {
    switch (port & 0x0F) {
      case CRTC_COLOUR_INDEX & 0x0F:
        index_ = value & 0x1F;
        break;
      case (CRTC_COLOUR_INDEX + CRTC_DATA_OFFSET) & 0x0F:
        if (index_ < CRTC_REGISTERS) registers_[index_] = value;
        break;
      case CGA_MODE_CONTROL & 0x0F:
        mode_ = value;
        break;
      case (CRTC_COLOUR_INDEX + CRTC_COLOUR_SELECT_OFFSET) & 0x0F:
        colour_select_ = value;
        break;
      default:
        break;
    }
  }

  uint8_t reg(uint8_t index) const { return index < CRTC_REGISTERS ? registers_[index] : 0xFF; }
  void set_reg(uint8_t index, uint8_t value) {
    if (index < CRTC_REGISTERS) registers_[index] = value;
  }
  uint8_t mode() const { return mode_; }
  void set_mode(uint8_t value) { mode_ = value; }

 private:
  uint8_t registers_[CRTC_REGISTERS] = {};
  uint8_t index_ = 0;
  uint8_t mode_ = MODE_TEXT_80X25;
  uint8_t colour_select_ = 0x30;
  uint32_t status_reads_ = 0;
};

VideoAdapter adapter;

// The screen the adapter scans out: the page at the CRTC start address.
const uint8_t* scanned_cells() {
  uint32_t start = uint32_t(adapter.reg(CRTC_START_HIGH) << 8 | adapter.reg(CRTC_START_LOW)) * 2;
  if (start > uint32_t(TEXT_PAGES * PAGE_BYTES - SCREEN_BYTES)) start = 0;
  return mem(video_segment(), uint16_t(start));
}

host::CursorState scanned_cursor() {
  host::CursorState c{};
  c.blink = (adapter.mode() & MODE_BLINK) != 0;
  int start_address = adapter.reg(CRTC_START_HIGH) << 8 | adapter.reg(CRTC_START_LOW);
  int position = (adapter.reg(CRTC_CURSOR_HIGH) << 8 | adapter.reg(CRTC_CURSOR_LOW)) - start_address;
  uint8_t start = adapter.reg(CRTC_CURSOR_START);
  c.start = start & 0x1F;
  c.end = adapter.reg(CRTC_CURSOR_END) & 0x1F;
  // Bit 5 turns the cursor off; a start line below the end line shows none
  // on an EGA or VGA.
  c.visible = (start & CURSOR_START_OFF) == 0 && c.start <= c.end && position >= 0 && position < SCREEN_CELLS;
  c.row = c.visible ? position / SCREEN_COLUMNS : 0;
  c.column = c.visible ? position % SCREEN_COLUMNS : 0;
  return c;
}

void scanned_frame(const uint8_t** cells, host::CursorState* cursor) {
  *cells = scanned_cells();
  *cursor = scanned_cursor();
}

class ScreenBridge : public HostBridge {
 public:
  void reset() {
    have_shown_ = false;
    last_us_ = 0;
  }

  void pump(bool waiting) override {
    int64_t now = host::monotonic_us();
    if (!waiting && now - last_us_ < PRESENT_INTERVAL_US) return;
    last_us_ = now;
    if (host::console()->shows_screen()) present();
  }

  int wait_fds(::pollfd*, int) override { return 0; }

  // Gives the console the screen when it changed since it last got it.
  void present() {
    // While a block copy blanks the display the console keeps the last picture.
    if ((adapter.mode() & MODE_VIDEO_ENABLE) == 0) return;
    const uint8_t* cells = scanned_cells();
    host::CursorState cursor = scanned_cursor();
    if (have_shown_ && std::memcmp(cells, shown_, SCREEN_BYTES) == 0 && same_cursor(cursor)) return;
    std::memcpy(shown_, cells, SCREEN_BYTES);
    shown_cursor_ = cursor;
    have_shown_ = true;
    host::console()->present(shown_, shown_cursor_);
  }

 private:
  bool same_cursor(const host::CursorState& c) const {
    const host::CursorState& s = shown_cursor_;
    return c.visible == s.visible && c.row == s.row && c.column == s.column && c.start == s.start &&
           c.end == s.end && c.blink == s.blink;
  }

  uint8_t shown_[SCREEN_BYTES] = {};
  host::CursorState shown_cursor_{};
  bool have_shown_ = false;
  int64_t last_us_ = 0;
};

ScreenBridge screen_bridge;

void restore_console() { host::console()->restore(); }

// The video part of the BIOS data area after a mode 3 (or 7) set.
void init_data_area() {
  uint16_t crtc = peek_word(BDA_SEGMENT, BDA_CRTC_PORT);
  if (crtc != CRTC_MONO_INDEX) crtc = CRTC_COLOUR_INDEX;
  poke_word(BDA_SEGMENT, BDA_CRTC_PORT, crtc);
  poke_byte(BDA_SEGMENT, BDA_VIDEO_MODE, crtc == CRTC_MONO_INDEX ? 7 : 3);
  poke_word(BDA_SEGMENT, BDA_COLUMNS, SCREEN_COLUMNS);
  poke_word(BDA_SEGMENT, BDA_PAGE_SIZE, PAGE_BYTES);
  poke_word(BDA_SEGMENT, BDA_PAGE_OFFSET, 0);
  for (int page = 0; page < TEXT_PAGES; ++page) poke_word(BDA_SEGMENT, uint16_t(BDA_CURSOR_POS + 2 * page), 0);
  poke_word(BDA_SEGMENT, BDA_CURSOR_SHAPE, crtc == CRTC_MONO_INDEX ? 0x0C0D : 0x0607);
  poke_byte(BDA_SEGMENT, BDA_ACTIVE_PAGE, 0);
  poke_byte(BDA_SEGMENT, BDA_MODE_CONTROL, MODE_TEXT_80X25);
  poke_byte(BDA_SEGMENT, BDA_PALETTE, 0x30);
  poke_byte(BDA_SEGMENT, BDA_ROWS_MINUS_ONE, SCREEN_ROWS - 1);
  poke_word(BDA_SEGMENT, BDA_CHAR_HEIGHT, 16);
}

// The page the adapter shows starts blank; the others, which only a
// program's own page or mode set brings on screen (and a mode set blanks),
// stay as memory starts, untouched: pages no door uses are memory no door
// holds.
void blank_video_memory() { fill_words(video_segment(), 0, PAGE_BYTES / 2, BLANK_CELL); }

}  // namespace

uint16_t video_segment() {
  return peek_word(BDA_SEGMENT, BDA_CRTC_PORT) == CRTC_MONO_INDEX ? MONO_VIDEO_SEGMENT : COLOUR_VIDEO_SEGMENT;
}

uint8_t mode_control() { return adapter.mode(); }
void set_mode_control(uint8_t value) { adapter.set_mode(value); }

uint8_t crtc_register(uint8_t index) { return adapter.reg(index); }
void set_crtc_register(uint8_t index, uint8_t value) { adapter.set_reg(index, value); }

bool install_video(const host::ConsoleSetting& console, std::string* why) {
  std::string error;
  if (!host::select_console(console, &error)) {
    if (why) *why = error;
    return false;
  }
  adapter.reset();
  map_ports(CRTC_COLOUR_INDEX, 7, &adapter);  // 3D4h..3DAh
  map_ports(CRTC_MONO_INDEX, 7, &adapter);    // 3B4h..3BAh
  init_data_area();
  blank_video_memory();
  if (video_segment() == MONO_VIDEO_SEGMENT) {
    adapter.set_reg(CRTC_CURSOR_START, 12);
    adapter.set_reg(CRTC_CURSOR_END, 13);
  }
  set_vector(INT_VIDEO, install_routine(video_bios));
  screen_bridge.reset();
  add_bridge(&screen_bridge);
  host::set_frame_source(scanned_frame);
  add_shutdown_hook(restore_console);
  return true;
}

}  // namespace pc
