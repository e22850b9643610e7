// PIT channel 2 and the speaker gate: a program writes the square-wave mode
// and a divisor, then sets bits 0 and 1 of port 61h for as long as the tone
// lasts. The console hears the tone when the gate closes again.
#include "pc/devices/speaker.h"

#include "host/console/current_console.h"
#include "host/os/clock.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"

namespace pc {
namespace {

constexpr size_t MAX_TONES = 4096;

class Speaker : public PortDevice {
 public:
  void reset() {
    control_ = 0;
    divisor_ = 0;
    access_ = PIT_ACCESS_LOW_HIGH;
    high_next_ = false;
    sounding_ = false;
    reads_ = 0;
    tones_.clear();
  }

  uint8_t port_read(uint16_t port) override {
    if (port != SYSTEM_CONTROL_B) return 0xFF;
    // Bit 4 (refresh request) toggles with every read, as programs that time
    // short waits on it expect; bit 5 follows channel 2's output.
    ++reads_;
    uint8_t value = uint8_t(control_ & PORT_B_WRITABLE);
    if (reads_ & 1) value |= PORT_B_REFRESH;
    if ((control_ & SPEAKER_TIMER_GATE) && (reads_ & 2)) value |= PORT_B_TIMER_2_OUT;
    return value;
  }

  void port_write(uint16_t port, uint8_t value) override {
    switch (port) {
      case PIT_COMMAND:
        if ((value & PIT_CHANNEL_MASK) != PIT_SELECT_CHANNEL_2) return;  // channels 0 and 1 are the BIOS's
        if ((value & PIT_ACCESS_MASK) == 0) return;          // a latch command: nothing to count here
        access_ = value & PIT_ACCESS_MASK;
        high_next_ = access_ == PIT_ACCESS_HIGH;
        break;
      case PIT_CHANNEL_2:
        write_divisor(value);
        break;
      case SYSTEM_CONTROL_B:
        control_ = value;
        gate_changed();
        break;
      default:
        break;
    }
  }

  void sound(int frequency_hz, int duration_ms) {
    if (tones_.size() >= MAX_TONES) tones_.erase(tones_.begin(), tones_.begin() + MAX_TONES / 2);
    tones_.push_back(Tone{frequency_hz, duration_ms});
    host::console()->tone(frequency_hz, duration_ms);
  }

  const std::vector<Tone>& tones() const { return tones_; }

 private:
  void write_divisor(uint8_t value) {
    if (access_ == PIT_ACCESS_LOW) {
      divisor_ = uint16_t((divisor_ & 0xFF00) | value);
    } else if (access_ == PIT_ACCESS_HIGH) {
      divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
    } else if (!high_next_) {
      divisor_ = uint16_t((divisor_ & 0xFF00) | value);
      high_next_ = true;
      return;
    } else {
      divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
      high_next_ = false;
    }
    // A new count while the speaker sounds starts a new tone.
    if (sounding_) {
      finish_tone();
      start_tone();
    }
  }

  bool gate_open() const {
    return (control_ & (SPEAKER_TIMER_GATE | SPEAKER_DATA)) == (SPEAKER_TIMER_GATE | SPEAKER_DATA);
  }

  void gate_changed() {
    if (gate_open() && !sounding_) start_tone();
    else if (!gate_open() && sounding_) finish_tone();
  }

  void start_tone() {
    sounding_ = true;
    started_us_ = host::monotonic_us();
    uint32_t count = divisor_ == 0 ? PIT_FULL_COUNT : divisor_;
    frequency_hz_ = int((PIT_HZ + count / 2) / count);
  }

  void finish_tone() {
    sounding_ = false;
    int64_t elapsed_us = host::monotonic_us() - started_us_;
    sound(frequency_hz_, int((elapsed_us + 500) / 1000));
  }

  uint8_t control_ = 0;
  uint16_t divisor_ = 0;
  uint8_t access_ = PIT_ACCESS_LOW_HIGH;
  bool high_next_ = false;
  bool sounding_ = false;
  int frequency_hz_ = 0;
  int64_t started_us_ = 0;
  uint32_t reads_ = 0;
  std::vector<Tone> tones_;
};

Speaker speaker;

}  // namespace

const std::vector<Tone>& speaker_tones() { return speaker.tones(); }
void speaker_sound(int frequency_hz, int duration_ms) { speaker.sound(frequency_hz, duration_ms); }

bool install_speaker() {
  speaker.reset();
  map_ports(PIT_CHANNEL_2, 2, &speaker);  // 42h, 43h
  map_ports(SYSTEM_CONTROL_B, 1, &speaker);
  return true;
}

}  // namespace pc
