// A caller who hangs up inside a display: the door's end comes back to the
// entry, and once the files left open are closed, as exit closes them,
// nothing the display took from the heap is held any more.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>

#include "app/article.h"
#include "door/caller_port.h"
#include "door/config.h"
#include "door/session.h"
#include "door/textfile.h"
#include "hw/cruntime_calls.h"
#include "hw/screen.h"
#include "support/serial_fixture.h"
#include "support/temp_tree.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOMEHALL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOMEHALL_ASAN 1
#endif
#ifdef TOMEHALL_ASAN
// The sanitizer's allocator's count (sanitizer/allocator_interface.h, which
// not every compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

// The bytes of the heap in use, as the allocator counts them.
size_t heap_in_use() {
#ifdef TOMEHALL_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The caller's connection, which takes this much of the door's output and
// then hangs up.
struct HangingUpLine : FakeLine {
  size_t hang_up_after = 8192;
  size_t write(const uint8_t* buf, size_t n) override {
    accept = hang_up_after - std::min(hang_up_after, sent.size());
    size_t k = FakeLine::write(buf, n);
    if (k < n) has_carrier = false;
    return k;
  }
};

class DisplayEnd : public SerialFixture {
 protected:
  void SetUp() override {
    SerialFixture::SetUp();
    reset_door_records();
    caller.port_number = 0;
    caller.dte_rate = 38400;
    caller.caller_ansi = 1;
    caller.screen_length = 24;
    caller.minutes_at_start = 60;
    // What the connection takes is kept in place, so the display's heap is
    // the only one that moves.
    line.sent.reserve(1 << 20);
    std::string text;
    while (text.size() < 64 * 1024) text += "A line of an article that runs on well past where the caller hangs up.\r\n";
    tree_.write("LONG.TXT", text);
  }
  // The door ended: what it left for the next test to start from.
  void TearDown() override {
    SerialFixture::TearDown();
    reset_session_state();
    reset_local_screen();
  }

  // One call that the caller leaves inside the display: the exit code, and
  // the heap held afterwards less the heap held before.
  struct Ending {
    int16_t code = 0;
    ptrdiff_t held = 0;
  };
  Ending hang_up_inside(void (*display)(const char*)) {
    session = SessionState{};
    session.start_time = dos_time();
    line.sent.clear();
    line.has_carrier = true;
    // A modem that lost its carrier stays without: a new one for each call.
    attach(&line);
    Ending ending;
    size_t before = heap_in_use();
    open_serial_port();
    output_mode = OUTPUT_ANSI;
    try {
      display("LONG.TXT");
    } catch (const DoorEnd& end) {
      ending.code = end.code;
    }
    cruntime::close_all_streams();
    ending.held = ptrdiff_t(heap_in_use()) - ptrdiff_t(before);
    return ending;
  }

  HangingUpLine line;
  TempTree tree_;
  CwdGuard cwd_{tree_.root()};
};

TEST_F(DisplayEnd, ACallerWhoHangsUpInsideADisplayLeavesNothingOfItHeld) {
  struct Case {
    const char* what;
    void (*display)(const char*);
  };
  const Case cases[] = {
      {.what = "an article", .display = display_article},
      {.what = "a text file", .display = display_text_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first call takes what the machine keeps from then on.
    ASSERT_EQ(hang_up_inside(c.display).code, EXIT_CARRIER_LOST);
    Ending ending = hang_up_inside(c.display);
    ASSERT_EQ(ending.code, EXIT_CARRIER_LOST);
    EXPECT_EQ(line.sent.size(), line.hang_up_after) << "the display ended where the caller hung up";
    EXPECT_EQ(ending.held, 0);
  }
}

}  // namespace
