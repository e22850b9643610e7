// The PC speaker: channel 2 of the 8253/8254 timer and the speaker gate of
// port 61h. Each tone (gate on, then off) goes to the console and into a
// record that tests read.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

constexpr uint16_t PIT_CHANNEL_2 = 0x42;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint16_t SYSTEM_CONTROL_B = 0x61;  // 8255 port B

constexpr uint8_t PIT_CHANNEL_MASK = 0xC0;       // command bits 7-6: the channel
constexpr uint8_t PIT_SELECT_CHANNEL_2 = 0x80;   // command bits 7-6 = 10
constexpr uint8_t PIT_ACCESS_MASK = 0x30;        // bits 5-4: 00 latch, 01 low, 10 high, 11 low then high
constexpr uint8_t PIT_ACCESS_LOW = 0x10;
constexpr uint8_t PIT_ACCESS_HIGH = 0x20;
constexpr uint8_t PIT_ACCESS_LOW_HIGH = 0x30;
constexpr uint8_t PIT_CHANNEL_2_SQUARE_WAVE = 0xB6;  // channel 2, low then high, mode 3, binary

constexpr uint8_t SPEAKER_TIMER_GATE = 0x01;  // port 61h bit 0: channel 2 counts
constexpr uint8_t SPEAKER_DATA = 0x02;        // port 61h bit 1: the timer drives the speaker
constexpr uint8_t PORT_B_WRITABLE = 0x0F;     // port 61h bits 3-0 read back as written
constexpr uint8_t PORT_B_REFRESH = 0x10;      // port 61h bit 4: the refresh request
constexpr uint8_t PORT_B_TIMER_2_OUT = 0x20;  // port 61h bit 5: channel 2's output

struct Tone {
  int frequency_hz;
  int duration_ms;
};

// The tones sounded since install_speaker() (the oldest are dropped past a
// few thousand).
const std::vector<Tone>& speaker_tones();

// Sounds a tone of known length at once (the BIOS bell).
void speaker_sound(int frequency_hz, int duration_ms);

}  // namespace pc
