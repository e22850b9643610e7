// The adapter, cursor, clearing, screen blocks, DOS colour, break keys, the
// local keyboard, tick waits, the multitasker and the speaker, each driven
// through the machine's BIOS and DOS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/os/clock.h"
#include "host/text/session_title.h"
#include "hw/bios_calls.h"
#include "hw/local_keyboard.h"
#include "hw/screen.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/speaker.h"
#include "pc/devices/video.h"
#include "support/bios_keys.h"
#include "support/console_fixture.h"
#include "support/machine_calls.h"
#include "support/screen_dump.h"
#include "support/virtual_clock.h"

namespace {

// ---- the adapter ------------------------------------------------------------

// A BIOS in front of the machine's that answers the display combination and
// shadow buffer calls as a given adapter would.
struct AdapterAnswer {
  // When false, adapter_bios returns with AL still 0, which is how a BIOS without the call looks
  // to its caller.
  bool answers_combination = false;
  uint8_t display_code = 0;
  uint16_t shadow_segment = 0;  // 0: ES unchanged
};
// Kept at file level because adapter_bios is a plain function that receives only the registers;
// each test case fills it in before detection runs.
AdapterAnswer answer;
// The video handler that was installed before adapter_bios, for the calls it does not answer
// itself.
pc::FarPtr machine_video;

void adapter_bios(pc::Regs& r) {
  if (r.ah() == pc::VIDEO_DISPLAY_COMBINATION && r.al() == 0) {
    if (answer.answers_combination) {
      r.set_al(pc::VIDEO_DISPLAY_COMBINATION);  // the function is there
      // Writes the whole of BX, so the active display's code is in BL and BH is zero.
      r.bx = answer.display_code;
    }
    return;
  }
  if (r.ah() == pc::VIDEO_SHADOW_BUFFER) {
    if (answer.shadow_segment) r.es = answer.shadow_segment;
    return;
  }
  pc::call_far(machine_video, r);
}

// crtc_word and answer are what detection is shown; segment and snow_free are what it must
// conclude.
struct AdapterCase {
  const char* name;
  uint16_t crtc_word;
  AdapterAnswer answer;
  uint16_t segment;
  uint8_t snow_free;
};

// Snow is expected only on the colour port, when the combination call is unanswered or reports
// code 2 or 0x0C. The monochrome port counts as snow-free without any answer and moves the screen
// to 0xB000. A shadow segment replaces 0xB800 but leaves the snow result alone.
const AdapterCase ADAPTERS[] = {
    {.name = "cga_without_the_call",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = false},
     .segment = 0xB800,
     .snow_free = 0},
    {.name = "cga_code_2",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = 2},
     .segment = 0xB800,
     .snow_free = 0},
    {.name = "mcga",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = 0x0C},
     .segment = 0xB800,
     .snow_free = 0},
    {.name = "ega_colour",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = pc::DCC_EGA_COLOUR},
     .segment = 0xB800,
     .snow_free = 1},
    {.name = "ega_mono_display",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = pc::DCC_EGA_MONO},
     .segment = 0xB800,
     .snow_free = 1},
    {.name = "vga_mono_display",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = pc::DCC_VGA_MONO},
     .segment = 0xB800,
     .snow_free = 1},
    {.name = "vga",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = pc::DCC_VGA_COLOUR},
     .segment = 0xB800,
     .snow_free = 1},
    {.name = "monochrome_adapter",
     .crtc_word = 0x3B4,
     .answer = {.answers_combination = false},
     .segment = 0xB000,
     .snow_free = 1},
    {.name = "shadow_buffer",
     .crtc_word = 0x3D4,
     .answer = {.answers_combination = true, .display_code = pc::DCC_VGA_COLOUR, .shadow_segment = 0x4000},
     .segment = 0x4000,
     .snow_free = 1},
};

class AdapterTest : public ConsoleTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterTest, DetectsSegmentAndSnow) {
  const AdapterCase& c = GetParam();
  answer = c.answer;
  // The old vector must be read before it is replaced; otherwise adapter_bios would pass its
  // unanswered calls to itself without end.
  machine_video = pc::get_vector(pc::INT_VIDEO);
  pc::set_vector(pc::INT_VIDEO, pc::install_routine(adapter_bios));
  pc::poke_word(pc::BDA_SEGMENT, pc::BDA_CRTC_PORT, c.crtc_word);
  detect_video_adapter();
  EXPECT_EQ(video_adapter.crtc_port, c.crtc_word);
  EXPECT_EQ(video_adapter.screen_segment, c.segment);
  EXPECT_EQ(video_adapter.snow_free, c.snow_free);
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, AdapterTest, ::testing::ValuesIn(ADAPTERS),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

class VideoTest : public ConsoleTest {};

TEST_F(VideoTest, TheMachineIsAVga) {
  reset_video_state();
  detect_video_adapter();
  EXPECT_EQ(video_adapter.crtc_port, 0x3D4);
  EXPECT_EQ(video_adapter.screen_segment, 0xB800);
  EXPECT_EQ(video_adapter.snow_free, 1);
}

TEST_F(VideoTest, CursorShapeAndVisibility) {
  local_cursor = ScreenPos{5, 7};
  show_cursor();
  EXPECT_EQ(video_adapter.cursor_visible, 1);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_START), 6);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_END), 7);
  // The BIOS keeps the shape as one word, start line in the high byte and end line in the low: 6
  // and 7 make 0x0607.
  EXPECT_EQ(pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CURSOR_SHAPE), 0x0607);
  EXPECT_EQ(bios::cursor(), std::make_pair(5, 7));
  hide_cursor();
  EXPECT_EQ(video_adapter.cursor_visible, 0);
  // Bit 5 of the cursor start register (0x20) turns the cursor off in hardware.
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_START), 0x20);
  pc::idle(0);
  EXPECT_FALSE(console.cursor.visible);  // the console hides it too
  // Before the adapter is known (or on a monochrome one) the shape is 12-13.
  video_adapter.crtc_port = 0x3B4;
  show_cursor();
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_START), 12);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_END), 13);
}

TEST_F(VideoTest, ClearLocalScreenClearsAllRowsAndHomesTheBiosCursor) {
  pattern_screen();
  local_cursor = ScreenPos{9, 9};
  // The BIOS cursor and local_cursor are set alike so the checks can tell them apart afterwards:
  // clearing homes the first and leaves the second at row 9.
  bios_call::set_cursor(9, 9);
  clear_local_screen();
  for (int row = 0; row < 25; ++row) EXPECT_EQ(screen_text(row), "") << row;
  EXPECT_EQ(attribute_at(24, 79), 0x07);
  EXPECT_EQ(bios::cursor(), std::make_pair(0, 0));
  EXPECT_EQ(local_cursor.row, 9);
}

TEST_F(VideoTest, ClearTextAreaKeepsTheStatusLine) {
  pattern_screen();
  clear_text_area();
  EXPECT_EQ(screen_text(0), "");
  EXPECT_EQ(screen_text(22), "");
  // The pattern gives each row its own letter from 'a' on, so an untouched row 23 reads 'x' and
  // row 24 'y'. The cleared area is therefore rows 0 to 22.
  EXPECT_EQ(screen_text(23), std::string(80, 'x'));
  EXPECT_EQ(screen_text(24), std::string(80, 'y'));
  EXPECT_EQ(bios::cursor(), std::make_pair(0, 0));
}

// Records what is written to the CGA mode register.
class ModeSpy : public pc::PortDevice {
 public:
  uint8_t port_read(uint16_t) override { return 0xFF; }
  void port_write(uint16_t, uint8_t value) override { writes.push_back(value); }
  std::vector<uint8_t> writes;
};

class ScreenBlockTest : public ConsoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScreenBlockTest, SaveAndRestoreARectangle) {
  bool cga = GetParam();
  ModeSpy spy;
  // Mapped in both runs, so the VGA case can show that the mode register is not written at all.
  pc::map_ports(0x3D8, 1, &spy);
  if (cga) video_adapter.snow_free = 0;
  pattern_screen();
  // A cell is two bytes, so row 3, column 6 lies at (3 * 80 + 6) * 2 = 492. The low byte 0x21 is
  // the character and the high byte 0x4E the attribute.
  pc::poke_word(pc::COLOUR_VIDEO_SEGMENT, uint16_t((3 * 80 + 6) * 2), 0x4E21);  // '!' in yellow on red at 3,6
  constexpr uint16_t BLOCK = 0x3000;
  // A filler that no copied cell contains, so a write past the end of the block would show.
  std::memset(pc::mem(BLOCK, 0), 0xEE, 64);
  // Both corners are inclusive: rows 2 to 4 and columns 5 to 9 make 3 * 5 cells of 2 bytes, 30 in
  // all. Row 3 therefore starts at offset 10 and row 4 at 20, and offset 30 must still hold the
  // filler.
  save_screen_block(2, 5, 4, 9, BLOCK);
  // Three rows of five cells, one after another, nothing after them.
  EXPECT_EQ(pc::peek_word(BLOCK, 0), 0x1F63);   // 2,5 'c'
  EXPECT_EQ(pc::peek_word(BLOCK, 8), 0x1F63);   // 2,9
  EXPECT_EQ(pc::peek_word(BLOCK, 10), 0x1F64);  // 3,5 'd'
  EXPECT_EQ(pc::peek_word(BLOCK, 12), 0x4E21);  // 3,6
  EXPECT_EQ(pc::peek_word(BLOCK, 28), 0x1F65);  // 4,9 'e'
  EXPECT_EQ(pc::peek_byte(BLOCK, 30), 0xEE);

  // Overwrites the whole screen so that the restored cells stand out, and any cell written outside
  // the rectangle would no longer be 'Z'.
  fill_screen('Z', 0x07);
  restore_screen_block(2, 5, 4, 9, BLOCK);
  EXPECT_EQ(screen_text(2), std::string(5, 'Z') + "ccccc" + std::string(70, 'Z'));
  EXPECT_EQ(screen_text(3), std::string(5, 'Z') + "d!ddd" + std::string(70, 'Z'));
  EXPECT_EQ(attribute_at(3, 6), 0x4E);
  EXPECT_EQ(screen_text(1), std::string(80, 'Z'));
  EXPECT_EQ(screen_text(5), std::string(80, 'Z'));

  // 0x25 lacks bit 3 (0x08), the CGA's video enable, which 0x29 has. The first pair of writes
  // belongs to the save and the second to the restore.
  if (cga)  // blanked for each copy, then shown again as the BIOS last set it
    EXPECT_EQ(spy.writes, (std::vector<uint8_t>{0x25, 0x29, 0x25, 0x29}));
  else
    EXPECT_TRUE(spy.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Adapters, ScreenBlockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "cga" : "vga"; });

// ---- DOS colour --------------------------------------------------------------------

struct ColourCase {
  int foreground, background;
  const char* sequence;
};

TEST_F(VideoTest, SetDosColourWritesTheSequenceAndSetsTheHookColour) {
  // DOS and ANSI number red and blue the other way round, so DOS 4 becomes 41 as a background and
  // DOS 1 becomes 34 or 44. Foregrounds from 8 up add bold and lose 8: 9 is bold plus blue, giving
  // 1;34.
  const ColourCase cases[] = {{7, 0, "\x1b[37;40m"},  {14, 1, "\x1b[1;33;44m"}, {14, 0, "\x1b[1;33;40m"},
                              {9, 4, "\x1b[1;34;41m"}, {0, 7, "\x1b[30;47m"},  {3, 6, "\x1b[36;43m"}};
  for (const ColourCase& c : cases) {
    // Homes the cursor too, so each sequence begins at the start of row 0, where it is read back.
    clear_local_screen();
    set_dos_colour(c.foreground, c.background);
    // No console driver interprets it: the DOS console shows it as text.
    EXPECT_EQ(screen_text(0), c.sequence) << c.foreground << "," << c.background;
    // The attribute holds the background in its high four bits: 14 on 1 is 14 + 16 = 0x1E.
    EXPECT_EQ(hook_state.hook_attribute, c.foreground + 16 * c.background);
  }
}

TEST_F(VideoTest, SaveDosColourReadsTheConsoleAttribute) {
  bios_call::set_cursor(3, 4);
  // The cell under the cursor gets a colour of its own. However the colour is read, the character
  // and the cursor position must come out unchanged.
  pc::poke_word(pc::COLOUR_VIDEO_SEGMENT, uint16_t((3 * 80 + 4) * 2), 0x1E51);  // 'Q' in 1Eh
  save_dos_colour();
  EXPECT_EQ(hook_state.console_colour, 0x1E);
  EXPECT_EQ(char_at(3, 4), 'Q');
  EXPECT_EQ(bios::cursor(), std::make_pair(3, 4));
}

// ---- break keys --------------------------------------------------------------------

void previous_break(pc::Regs&) {}

TEST_F(VideoTest, BreakKeysDoNothingAndCtrlBreakIsPutBack) {
  pc::FarPtr before = pc::install_routine(previous_break);
  pc::set_vector(pc::INT_CTRL_BREAK, before);
  hook_break_keys();
  // Both interrupts share one handler, but only Ctrl-Break's old vector needs to be put back by
  // unhooking.
  EXPECT_EQ(pc::get_vector(pc::INT_CTRL_C), pc::get_vector(pc::INT_CTRL_BREAK));
  EXPECT_NE(pc::get_vector(pc::INT_CTRL_BREAK), before);
  for (uint8_t v : {uint8_t(0x23), uint8_t(0x1B)}) {
    pc::Regs r;
    // Carry goes in set, so finding it clear afterwards shows that the handler cleared it.
    r.set_carry(true);
    pc::interrupt(v, r);
    EXPECT_FALSE(r.carry());
  }
  hook_break_keys();  // twice must still put back the original
  unhook_break_keys();
  EXPECT_EQ(pc::get_vector(pc::INT_CTRL_BREAK), before);
  EXPECT_NE(pc::get_vector(pc::INT_CTRL_C), before);  // DOS restores Ctrl-C itself
}

// ---- keyboard ------------------------------------------------------------------------

TEST_F(VideoTest, ReadLocalKeyReturnsAsciiOrScanCode) {
  // A key with an ASCII code returns that code; one without returns 0x100 plus its scan code, so
  // F5, scan code 0x3F, gives 0x13F. Character 0xFF must come back as 255 and not as a negative
  // number.
  struct {
    uint16_t word;
    int16_t key;
  } cases[] = {
      {.word = bios_keys::KEY_F5, .key = 0x13F},
      {.word = bios_keys::KEY_ENTER, .key = 13},
      {.word = bios_keys::KEY_CTRL_F10, .key = 0x167},
      {.word = bios_keys::KEY_UP, .key = 0x148},
      {.word = bios_keys::KEY_PGDN, .key = 0x151},
      {.word = bios_keys::KEY_F1, .key = 0x13B},
      {.word = bios_keys::KEY_ESC, .key = 27},
      {.word = bios_keys::KEY_A, .key = 'a'},
      {.word = bios_keys::key_char('\xFF'), .key = 255},
      {.word = bios_keys::KEY_END, .key = 0x14F},
  };

  for (const auto& c : cases) console.keys.push_back(c.word);
  for (const auto& c : cases) EXPECT_EQ(read_local_key(), c.key) << std::hex << c.word;
}

TEST_F(VideoTest, KeyWaitingShowsTheKeyWithoutTakingIt) {
  uint8_t scan = 0, ascii = 0;
  EXPECT_EQ(bios_key_waiting(&scan, &ascii), 0);
  console.keys.push_back(bios_keys::KEY_A);
  // Gives the machine a turn to move the key from the console's queue into the BIOS ring, where
  // the peek looks.
  pc::idle(0);
  EXPECT_EQ(bios_key_waiting(&scan, &ascii), 1);
  EXPECT_EQ(scan, 0x1E);
  EXPECT_EQ(ascii, 'a');
  // Asks a second time to show that the first look left the key in the ring.
  EXPECT_EQ(bios_key_waiting(&scan, &ascii), 1);
  EXPECT_EQ(read_local_key(), 'a');
  EXPECT_EQ(bios_key_waiting(&scan, &ascii), 0);
}

TEST_F(VideoTest, TheRingHoldsFifteenKeysAndLosesNone) {
  // Five keys more than the ring can take; the character in the low byte differs for each, so a
  // lost or reordered key would show.
  for (int i = 0; i < 20; ++i) console.keys.push_back(uint16_t(0x1E00 | ('A' + i)));
  pc::idle(0);
  uint16_t head = pc::peek_word(pc::BDA_SEGMENT, pc::BDA_KEY_HEAD),
           tail = pc::peek_word(pc::BDA_SEGMENT, pc::BDA_KEY_TAIL);
  // Head and tail are byte offsets into a ring of 16 two-byte slots. Adding 32 before the
  // remainder keeps the difference positive when the tail has wrapped. One slot stays empty to
  // tell full from empty, so the most it can show is 30 / 2 = 15.
  EXPECT_EQ((tail - head + 32) % 32 / 2, 15);
  EXPECT_EQ(console.keys.size(), 5u);
  // Each read frees a slot, so the five keys still held by the console must follow the first
  // fifteen in order.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_local_key(), 'A' + i);
}

// ---- clock, multitasker, speaker ---------------------------------------------------------

// The virtual clock: time moves only while the machine waits.
class VirtualClockTest : public VideoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(clock_.running());
    // Set before the base class's SetUp, so that anything started there already sees the chosen
    // time of day.
    clock_.file().epoch_local_us = epoch_local_us();
    VideoTest::SetUp();
  }
  // Microseconds since the epoch in local time; virtual so that a derived fixture can start at
  // another hour.
  virtual int64_t epoch_local_us() { return 12LL * 3600 * 1000000; }  // noon
  VirtualClock clock_;
};

// One timer tick in microseconds: the counter runs through 65536 steps at PIT_HZ, which comes to
// about 54,925.
constexpr double TICK_US = 65536.0 / pc::PIT_HZ * 1e6;

TEST_F(VirtualClockTest, DelayOf18TicksLastsAboutASecond) {
  int64_t start = host::monotonic_us();
  delay_ticks(18);
  int64_t elapsed = host::monotonic_us() - start;
  // The delay may start partway through a tick, so only 17 full ticks, about 0.934 s, are certain.
  // The upper bound is 18 ticks plus 20 ms of slack, about 1.009 s.
  EXPECT_GE(elapsed, int64_t(17 * TICK_US));
  EXPECT_LE(elapsed, int64_t(18 * TICK_US + 20000));
}

TEST_F(VirtualClockTest, SpeakerToneSoundsForItsTicks) {
  speaker_tone(1000, 2);
  ASSERT_EQ(pc::speaker_tones().size(), 1u);
  EXPECT_EQ(pc::speaker_tones()[0].frequency_hz, 1000);
  // Two ticks can last anywhere from just over one tick, 54 ms, to two, 109 ms; 20 ms of slack is
  // added to the upper bound.
  EXPECT_GE(pc::speaker_tones()[0].duration_ms, int(TICK_US / 1000));
  EXPECT_LE(pc::speaker_tones()[0].duration_ms, int(2 * TICK_US / 1000) + 20);
  ASSERT_EQ(console.tones.size(), 1u);
  EXPECT_EQ(console.tones[0].first, 1000);
  // The low two bits are the timer gate and the speaker data line; both must be off again once the
  // tone ends.
  EXPECT_EQ(pc::port_in(pc::SYSTEM_CONTROL_B) & 0x03, 0);
  // A frequency too low for the counter sounds at the lowest it can.
  speaker_tone(0, 1);
  // The divisor must fit in 16 bits: 1193182 / 18 is 66287 and does not, while 1193182 / 19 is
  // 62799 and does.
  EXPECT_EQ(pc::speaker_tones().back().frequency_hz, 19);
}

// DOS asked for the time while the midnight flag it must see is set. Its
// clock driver takes the flag through INT 1Ah, as DOS does to advance its date.
pc::FarPtr machine_dos;
int time_calls_with_flag = 0;
// Reading the ticks clears the flag, so later time calls are not counted unless another midnight
// sets it again. The call itself still goes on to the machine's DOS.
void dos_spy(pc::Regs& r) {
  if (r.ah() == pc::DOS_GET_TIME && pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MIDNIGHT_FLAG) == 1) {
    ++time_calls_with_flag;
    bios::read_ticks();
  }
  pc::call_far(machine_dos, r);
}

class MidnightTest : public VirtualClockTest {
 protected:
  int64_t epoch_local_us() override { return 24LL * 3600 * 1000000 - 100000; }  // 0.1 s before midnight
};

TEST_F(MidnightTest, DelayAcrossMidnightHandsTheFlagToDos) {
  // Saved before the spy takes the vector, since dos_spy passes every call on through it.
  machine_dos = pc::get_vector(pc::INT_DOS);
  pc::set_vector(pc::INT_DOS, pc::install_routine(dos_spy));
  time_calls_with_flag = 0;
  // Five ticks last about 275 ms and midnight is 100 ms away, so the delay is sure to cross it.
  delay_ticks(5);
  EXPECT_EQ(time_calls_with_flag, 1);
}

uint16_t refused_date_version = 0;
// Acts on the set-date call alone, and other DOS functions return with their registers as they
// came. BX comes from refused_date_version, which stays 0 here.
void plain_dos(pc::Regs& r) {
  if (r.ah() == pc::DOS_SET_DATE) {
    r.set_al(0xFF);  // DOS refuses the date 4445h-53h-51h
    r.bx = refused_date_version;
  }
}

std::vector<uint16_t> slice_calls;
void slice_spy(pc::Regs& r) { slice_calls.push_back(r.ax); }

TEST_F(VideoTest, MultitaskerAnswersThePresenceTest) {
  uint16_t version = detect_multitasker();
  EXPECT_NE(version, 0);
  EXPECT_EQ(multitasker_present, 1);
  slice_calls.clear();
  // Installed after detection, so the list holds only the calls made by give_time_slice.
  pc::set_vector(pc::INT_SYSTEM, pc::install_routine(slice_spy));
  give_time_slice();
  // The order matters: the pause has to fall between the begin and end calls.
  EXPECT_EQ(slice_calls, (std::vector<uint16_t>{pc::SLICE_BEGIN_CRITICAL, pc::SLICE_PAUSE, pc::SLICE_END_CRITICAL}));
}

// The counterpart of the test above: with the set-date call refused, detection must clear
// multitasker_present, and give_time_slice must then make no INT 15h call at all.
TEST_F(VideoTest, PlainDosHasNoMultitasker) {
  pc::set_vector(pc::INT_DOS, pc::install_routine(plain_dos));
  EXPECT_EQ(detect_multitasker(), 0);
  EXPECT_EQ(multitasker_present, 0);
  slice_calls.clear();
  pc::set_vector(pc::INT_SYSTEM, pc::install_routine(slice_spy));
  give_time_slice();
  EXPECT_TRUE(slice_calls.empty());
}

TEST_F(VideoTest, SessionTitleReachesTheHostCutAt79Characters) {
  set_session_title("Node 2: Ada Caller");
  EXPECT_EQ(host::session_title(), "Node 2: Ada Caller");
  // Longer than the limit, so the host must receive the first 79 characters and nothing of the
  // other 21.
  std::string long_title(100, 'x');
  set_session_title(long_title.c_str());
  EXPECT_EQ(host::session_title(), std::string(79, 'x'));
  // Other multiplex calls are not answered and change nothing.
  pc::Regs r{.ax = 0x1600};
  // The multiplex interrupt is shared, so a call for some other function must come back with AX as
  // it went in.
  pc::interrupt(pc::INT_MULTIPLEX, r);
  EXPECT_EQ(r.ax, 0x1600);
  EXPECT_EQ(host::session_title(), std::string(79, 'x'));
  host::set_session_title("");
}

}  // namespace
