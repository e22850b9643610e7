// A machine with just the console's parts: the BIOS (data area, ticks, time
// slices), DOS, video and keyboard, the speaker, and a fake console that
// records what it was shown and sounds, and types the keys a test queues.
//
//   class MyTest : public ConsoleTest {};
//   TEST_F(MyTest, ...) { console.keys.push_back(bios_keys::KEY_F5); ... console.presents ... }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "host/console/console.h"
#include "host/console/frame.h"

class FakeConsole : public host::Console {
 public:
  void present(const uint8_t* cells, const host::CursorState& cursor) override;
  bool read_key(uint16_t* key) override;
  void tone(int frequency_hz, int duration_ms) override;
  bool suspend() override;
  void resume() override;

  std::deque<uint16_t> keys;                   // BIOS words still to be typed
  int presents = 0;
  std::vector<uint8_t> cells;                  // what the last present showed
  host::CursorState cursor{};
  std::vector<std::pair<int, int>> tones;      // (frequency, duration_ms)
  int suspends = 0, resumes = 0;
};

class ConsoleTest : public ::testing::Test {
 protected:
  // Boots the parts and puts the drivers' state (hw/video, hw/screen) back to
  // its start: the screen of a local caller with ANSI, colour 7.
  void SetUp() override;
  void TearDown() override;

  FakeConsole console;
};
