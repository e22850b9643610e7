/*
 * Boots a small emulated machine around a FakeConsole for each test and takes it down again. SetUp
 * installs the devices, then makes the fake the current console and puts the drivers' state back
 * to its start. From there the fake records frames, tones and suspends, and feeds queued keys in
 * order. TearDown unhooks the console before it resets the machine.
 */
#include "hw/video_adapter.h"
#include "support/console_fixture.h"

#include <cstdlib>

#include "host/console/current_console.h"
#include "host/os/clock.h"
#include "hw/screen.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/video.h"
#include "support/machine_calls.h"
#include "support/environment_settings.h"

void FakeConsole::present(const uint8_t* c, const host::CursorState& cur) {
  ++presents;
  cells.assign(c, c + pc::SCREEN_BYTES);
  cursor = cur;
}

bool FakeConsole::read_key(uint16_t* key) {
  // An empty queue leaves *key untouched.
  if (keys.empty()) return false;
  *key = keys.front();
  keys.pop_front();
  return true;
}

void FakeConsole::tone(int frequency_hz, int duration_ms) { tones.emplace_back(frequency_hz, duration_ms); }

bool FakeConsole::suspend() {
  ++suspends;
  return true;
}

void FakeConsole::resume() { ++resumes; }

void ConsoleTest::SetUp() {
  // The fake console stands in for whatever the environment would choose.
  setenv("TOMEHALL_CONSOLE", "none", 1);
  ASSERT_TRUE(boot_bios_and_dos());
  ASSERT_TRUE(pc::install_video(environment_settings().console));
  ASSERT_TRUE(pc::install_keyboard());
  ASSERT_TRUE(pc::install_speaker());
  host::set_console(&console);
  reset_video_state();
  reset_local_screen();
  init_local_screen(1, 1, 7);
}

void ConsoleTest::TearDown() {
  host::set_console(nullptr);
  pc::reset();
}
