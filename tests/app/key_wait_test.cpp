// The key wait of the four prompts: a key that already waits, the caller's
// or the sysop's, is answered at once, also after a key the prompt drops.
// On a virtual clock whose idle waits last their whole timeout, any time
// slice given away shows as time gone by.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/masked_input.h"
#include "app/page.h"
#include "door/caller_port.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/session.h"
#include "door/status.h"
#include "host/os/clock.h"
#include "hw/cruntime.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"
#include "support/bios_keys.h"
#include "support/console_fixture.h"
#include "support/fake_line.h"
#include "support/virtual_clock.h"

namespace {

constexpr int64_t START_US = 500'000;  // half a second: a pause would run to the next one

class KeyWait : public ConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(clock_.running());
    clock_.file().now_us = START_US;
    clock_.file().step_us = 3'600'000'000LL;  // each idle wait lasts its whole timeout
    ConsoleTest::SetUp();
    reset_session_state();
    caller.minutes_at_start = 60;
    caller.screen_length = 24;
    session.start_time = dos_time();
    detect_multitasker();
  }

  void TearDown() override {
    close_serial_port();
    uart.reset();
    serial_port = SerialPort{};
    ConsoleTest::TearDown();
  }

  void remote() {
    pic.install();
    uart = std::make_unique<pc::Uart16550>(0x3F8, 4, &line);
    uart->install();
    caller.local_mode = 0;
    caller.port_number = 0;
    caller.dte_rate = 38400;
    open_serial_port();
    ASSERT_TRUE(serial_port.is_open);
  }

  VirtualClock clock_;
  FakeLine line;
  pc::Pic8259 pic;
  std::unique_ptr<pc::Uart16550> uart;
};

TEST_F(KeyWait, AKeyThatWaitsBehindADroppedOneIsAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string caller_bytes;        // a remote caller sends these
    std::vector<uint16_t> local_keys;  // the sysop presses these
    std::function<void()> prompt;
    std::function<void()> check;
  };
  auto more_prompt = [] {
    paging = PageState{};
    paging.enabled = 1;
    paging.line_count = int16_t(caller.screen_length - 1);
    page_full_check();
  };
  auto said_no = [] { EXPECT_EQ(paging.stop, 1); };
  static char field[8];
  auto line_prompt = [] {
    blank_field(field, 4);
    input_line(field);
  };
  auto masked_prompt = [] {
    std::strcpy(field, "   ");
    masked_input(field, "XXX", nullptr);
  };
  auto got_a = [] { EXPECT_STREQ(field, "A"); };
  using bios_keys::key_char;
  const std::vector<uint16_t> none;
  const Case cases[] = {
      {"MORE, the caller's x then N", "xN", none, more_prompt, said_no},
      {"MORE, an arrow then N", "\x1b[AN", none, more_prompt, said_no},
      {"MORE, the sysop's x then N", "", {key_char('x'), key_char('N')}, more_prompt, said_no},
      {"any key, the sysop's Esc then a space", "", {bios_keys::KEY_ESC, bios_keys::KEY_SPACE}, wait_any_key,
       nullptr},
      {"line, the sysop's Up arrow then A Enter", "", {bios_keys::KEY_UP, key_char('a'), bios_keys::KEY_ENTER},
       line_prompt, got_a},
      {"line, the caller's NUL then A Enter", std::string("\0a\r", 3), none, line_prompt, got_a},
      {"field, the sysop's Up arrow then A Enter", "", {bios_keys::KEY_UP, key_char('a'), bios_keys::KEY_ENTER},
       masked_prompt, got_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (!c.caller_bytes.empty()) {
      remote();
      line.give(std::vector<uint8_t>(c.caller_bytes.begin(), c.caller_bytes.end()));
    }
    for (uint16_t k : c.local_keys) console.keys.push_back(k);
    pc::idle(0);  // the keys are in: the caller's ring and the BIOS keyboard hold them
    int64_t before = host::monotonic_us();
    c.prompt();
    EXPECT_LT(host::monotonic_us() - before, 50'000) << "the prompt gave its time away";
    if (c.check) c.check();
  }
}

// With nothing to do, a prompt sleeps through to its first deadline in one
// wait, woken at the start of the second the check looks for.
TEST_F(KeyWait, APromptWithNothingDueSleepsUntilItsEarliestDeadline) {
  struct Case {
    const char* what;
    int status_page;
    int16_t minutes;
    int16_t adjust;
    bool warning_armed;
    int64_t due_seconds;
  };
  const Case cases[] = {
      {"the status line's clock", STATUS_USER, 60, 0, false, 60},
      {"the inactivity limit", STATUS_KEYS, 60, 0, false, 241},
      {"the end of the time allowance", STATUS_DETAILS, 2, 0, false, 120},
      {"the five-minute warning", STATUS_KEYS, 8, 0, true, 180},
      {"the allowance the sysop cut", STATUS_KEYS, 60, -57, false, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    caller.minutes_at_start = c.minutes;
    input_state.time_adjust_minutes = c.adjust;
    if (c.warning_armed) input_state.time_warning_state = 1;
    input_state.last_activity_time = dos_time();
    show_status_line(c.status_page);
    ASSERT_EQ(poll_key(), 0);
    idle_until_input();
    EXPECT_EQ(host::monotonic_us(), c.due_seconds * 1'000'000);
  }

  // A line whose carrier no descriptor tells of is looked at every second.
  TearDown();
  SetUp();
  remote();
  input_state.last_activity_time = dos_time();
  ASSERT_EQ(poll_key(), 0);
  idle_until_input();
  EXPECT_EQ(host::monotonic_us(), START_US + 1'000'000);
}

}  // namespace
