// The tick count, the midnight flag and the DOS clock on the virtual clock,
// and the time-slice services of INT 15h.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "host/os/clock.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/video.h"
#include "support/machine_calls.h"
#include "support/virtual_clock.h"

namespace {

int64_t local_us(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return int64_t(timegm(&t)) * 1'000'000;
}

// The machine's clock starts at 23:59:50 on Saturday 4 July 1992 and moves
// only when the test moves it (or while the door waits).
class BiosTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(clock_.running());
    clock_.file().epoch_local_us = local_us(1992, 7, 4, 23, 59, 50);
    ASSERT_TRUE(boot_bios_and_dos());
  }

  void advance_seconds(double s) { clock_.file().now_us += int64_t(s * 1e6); }

  static pc::Regs read_ticks() { return bios::read_ticks(); }
  static uint32_t count_of(const pc::Regs& r) { return (uint32_t(r.cx) << 16) | r.dx; }

  VirtualClock clock_;
};

TEST_F(BiosTime, TickCountRunsFromLocalMidnightAndFlagsTheDayChange) {
  pc::Regs r = read_ticks();
  EXPECT_EQ(count_of(r), 1572860u);  // 86390 s at 1193182 / 65536 Hz
  EXPECT_EQ(r.al(), 0);
  uint32_t in_memory = pc::peek_word(pc::BDA_SEGMENT, pc::BDA_TICK_COUNT) |
                       (uint32_t(pc::peek_word(pc::BDA_SEGMENT, pc::BDA_TICK_COUNT + 2)) << 16);
  EXPECT_EQ(in_memory, 1572860u);

  advance_seconds(3600);  // to 00:59:50 of the next day
  r = read_ticks();
  EXPECT_EQ(count_of(r), 65361u);
  EXPECT_EQ(r.al(), 1);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MIDNIGHT_FLAG), 0);  // reading cleared it
  EXPECT_EQ(read_ticks().al(), 0);
}

// The clock's day holds a little more than 1800B0h ticks: the count waits at
// the last one until midnight, and only then rolls over with the flag.
TEST_F(BiosTime, CountNeverReachesAFullDay) {
  clock_.file().epoch_local_us = local_us(1992, 7, 4, 23, 59, 59) + 999'999;
  pc::Regs r = read_ticks();
  EXPECT_EQ(count_of(r), 0x1800AFu);
  EXPECT_EQ(r.al(), 0);
  advance_seconds(0.000002);
  r = read_ticks();
  EXPECT_LT(count_of(r), 20u);
  EXPECT_EQ(r.al(), 1);
}

TEST_F(BiosTime, SetTickCountMovesTheCount) {
  pc::Regs r;
  r.set_ah(pc::TIME_SET_TICKS);
  r.cx = 0;
  r.dx = 1000;
  pc::interrupt(pc::INT_TIME_OF_DAY, r);
  EXPECT_EQ(count_of(read_ticks()), 1000u);
  advance_seconds(10);
  EXPECT_EQ(count_of(read_ticks()), 1000u + (1573040u - 1572860u));  // the ticks from 23:59:50 to midnight
}

TEST_F(BiosTime, WaitingForTheNextTickEndsOnTheVirtualClock) {
  uint32_t first = count_of(read_ticks());
  int reads = 0;
  while (count_of(read_ticks()) == first && reads < 10'000) ++reads;
  EXPECT_LT(reads, 10'000);  // the reads gave the clock room to move
  EXPECT_GT(clock_.file().now_us, 0);
}

// A caller who keeps sending, or a device that always has work, does not
// hold the clock: a program waiting for its next tick gets it, as it would
// in real time.
class AlwaysSomething : public pc::HostBridge {
 public:
  explicit AlwaysSomething(bool readable) : readable_(readable) {}
  ~AlwaysSomething() override { ::close(fd_); }
  void pump(bool) override {}
  int wait_fds(::pollfd* fds, int max) override {
    if (!readable_ || max < 1) return 0;
    fds[0] = ::pollfd{fd_, POLLIN, 0};
    return 1;
  }
  bool take_work() override { return !readable_; }

 private:
  bool readable_;
  int fd_ = ::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // never read: always readable
};

TEST_F(BiosTime, WaitingForTheNextTickEndsWhateverTheHostHasMeanwhile) {
  struct Case {
    const char* what;
    bool readable;
  };
  for (const Case& c : {Case{.what = "a descriptor always ready", .readable = true},
                        Case{.what = "a device that always has work", .readable = false}}) {
    AlwaysSomething bridge(c.readable);
    pc::add_bridge(&bridge);
    uint32_t first = count_of(read_ticks());
    int reads = 0;
    while (count_of(read_ticks()) == first && reads < 10'000) ++reads;
    pc::remove_bridge(&bridge);
    EXPECT_LT(reads, 10'000) << c.what;
  }
}

TEST_F(BiosTime, TimeSliceServices) {
  int64_t before = clock_.file().now_us;
  for (uint16_t ax : {pc::SLICE_BEGIN_CRITICAL, pc::SLICE_PAUSE, pc::SLICE_END_CRITICAL}) {
    pc::Regs r;
    r.ax = ax;
    r.set_carry(true);
    pc::interrupt(pc::INT_SYSTEM, r);
    EXPECT_FALSE(r.carry()) << std::hex << ax;
  }
  EXPECT_GT(clock_.file().now_us, before);  // giving up the slice was a wait
  pc::Regs other;
  other.ax = 0x8600;
  pc::interrupt(pc::INT_SYSTEM, other);
  EXPECT_TRUE(other.carry());
  EXPECT_EQ(other.ah(), pc::BIOS_UNSUPPORTED);
}

TEST_F(BiosTime, AGivenUpSliceLastsUntilTheClockTheProgramReadsMovesOn) {
  clock_.file().step_us = 60'000'000;  // a wait may move the clock a minute: the pause must stop it sooner
  auto pause = [] {
    pc::Regs r;
    r.ax = pc::SLICE_PAUSE;
    pc::interrupt(pc::INT_SYSTEM, r);
  };
  advance_seconds(0.3);
  pause();
  EXPECT_EQ(clock_.file().now_us, 1'000'000);  // the next second of the DOS clock
  uint32_t ticks = count_of(read_ticks());
  pause();
  EXPECT_EQ(count_of(read_ticks()), ticks + 1);  // after a tick read, the next tick
  EXPECT_LT(clock_.file().now_us, 1'000'000 + 60'000);
}

TEST_F(BiosTime, AnEventWaitEndsTheSlicesGivenUpAtItsEndAndMarksItsByte) {
  clock_.file().step_us = 3'600'000'000LL;  // a wait lasts its whole timeout
  auto pause = [] {
    pc::Regs r;
    r.ax = pc::SLICE_PAUSE;
    pc::interrupt(pc::INT_SYSTEM, r);
  };
  auto event_wait = [](uint8_t al, uint32_t us, uint16_t flag_offset) {
    pc::Regs r;
    r.set_ah(pc::SYSTEM_EVENT_WAIT);
    r.set_al(al);
    r.cx = uint16_t(us >> 16);
    r.dx = uint16_t(us);
    r.es = flag_offset ? pc::BDA_SEGMENT : 0;
    r.bx = flag_offset;
    r.set_carry(true);
    pc::interrupt(pc::INT_SYSTEM, r);
    return r;
  };
  constexpr uint16_t FLAG = 0xF0;  // the data area's intra-application area
  advance_seconds(0.3);
  EXPECT_FALSE(event_wait(pc::EVENT_WAIT_START, 75'250'000, FLAG).carry());
  pause();  // past every second of the DOS clock, to the event's end
  EXPECT_EQ(clock_.file().now_us, 75'550'000);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, FLAG), pc::EVENT_WAIT_POSTED);
  pause();  // the event is over: the next second again
  EXPECT_EQ(clock_.file().now_us, 76'000'000);

  // A new interval replaces the last; a cancelled one ends nothing.
  event_wait(pc::EVENT_WAIT_START, 90'000'000, 0);
  event_wait(pc::EVENT_WAIT_START, 2'000'000, 0);
  pause();
  EXPECT_EQ(clock_.file().now_us, 78'000'000);
  event_wait(pc::EVENT_WAIT_START, 500'000, 0);
  event_wait(pc::EVENT_WAIT_CANCEL, 0, 0);
  pause();
  EXPECT_EQ(clock_.file().now_us, 79'000'000);
  EXPECT_TRUE(event_wait(0x02, 0, 0).carry());
}

TEST_F(BiosTime, DosDateAndTimeFollowTheClock) {
  pc::Regs d;
  d.set_ah(pc::DOS_GET_DATE);
  d = dos::call(d);
  EXPECT_EQ(d.cx, 1992);
  EXPECT_EQ(d.dh(), 7);
  EXPECT_EQ(d.dl(), 4);
  EXPECT_EQ(d.al(), 6);  // Saturday
  pc::Regs t;
  t.set_ah(pc::DOS_GET_TIME);
  t = dos::call(t);
  EXPECT_EQ(t.ch(), 23);
  EXPECT_EQ(t.cl(), 59);
  EXPECT_EQ(t.dh(), 50);
  EXPECT_EQ(t.dl(), 0);

  advance_seconds(20.25);
  d.set_ah(pc::DOS_GET_DATE);
  d = dos::call(d);
  EXPECT_EQ(d.dl(), 5);
  EXPECT_EQ(d.al(), 0);  // Sunday
  t.set_ah(pc::DOS_GET_TIME);
  t = dos::call(t);
  EXPECT_EQ(t.ch(), 0);
  EXPECT_EQ(t.cl(), 0);
  EXPECT_EQ(t.dh(), 10);
  EXPECT_EQ(t.dl(), 25);
}

TEST_F(BiosTime, MultitaskerPresenceTestIsAnsweredOtherDatesRefused) {
  pc::Regs r;
  r.set_ah(pc::DOS_SET_DATE);
  r.set_al(0x01);
  r.cx = pc::MULTITASKER_PRESENCE_CX;
  r.dx = pc::MULTITASKER_PRESENCE_DX;
  r = dos::call(r);
  EXPECT_NE(r.al(), 0xFF);
  EXPECT_EQ(r.bx, 0x0200);
  pc::Regs other;
  other.set_ah(pc::DOS_SET_DATE);
  other.cx = 1992;
  other.dx = 0x0704;
  other = dos::call(other);
  EXPECT_EQ(other.al(), 0xFF);
}

TEST_F(BiosTime, DataAreaDescribesAColourAdapter) {
  EXPECT_EQ(pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CRTC_PORT), 0x3D4);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL), 0x29);
}

}  // namespace
