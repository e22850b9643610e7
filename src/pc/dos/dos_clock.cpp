// The DOS date and time, read from the host's local wall clock; and the
// set-date call, through which the multitasker's presence test is answered.
#include <cstdint>

#include "host/os/clock.h"
#include "pc/dos/dos_internal.h"

namespace pc {
namespace {

constexpr int64_t US_PER_DAY = 86'400'000'000LL;

// The multitasker's presence test: set date with CX:DX = 'DE':'SQ'.
constexpr uint16_t TIME_SLICE_VERSION = 0x0200;  // answered as version 2.00

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
void civil_from_days(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  int64_t era = floor_div(days, 146097);
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = int(doy - (153 * mp + 2) / 5 + 1);
  *month = int(mp < 10 ? mp + 3 : mp - 9);
  *year = int(y + (*month <= 2));
}

}  // namespace

DosDate dos::get_date() {
  int64_t days = floor_div(host::local_time_us(), US_PER_DAY);
  // The calendar is worked out once a day: a program reads the date with
  // every look at the time (twice, to catch midnight between the two).
  static int64_t cached_days = INT64_MIN;
  static DosDate cached{};
  if (days == cached_days) return cached;
  int year = 0, month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  DosDate d{};
  d.year = uint16_t(year);
  d.month = uint8_t(month);
  d.day = uint8_t(day);
  d.weekday = uint8_t(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  cached_days = days;
  cached = d;
  return d;
}

DosTime dos::get_time() {
  int64_t now = host::local_time_us();
  int64_t us = now - floor_div(now, US_PER_DAY) * US_PER_DAY;
  DosTime t{};
  t.hour = uint8_t(us / 3'600'000'000LL);
  t.minute = uint8_t(us / 60'000'000 % 60);
  t.second = uint8_t(us / 1'000'000 % 60);
  t.hundredths = uint8_t(us / 10'000 % 100);
  return t;
}

uint8_t dos::set_date(uint16_t cx, uint16_t dx, uint16_t* bx) {
  if (cx == MULTITASKER_PRESENCE_CX && dx == MULTITASKER_PRESENCE_DX) {
    *bx = TIME_SLICE_VERSION;
    return 0x00;
  }
  return 0xFF;  // the host's date is not ours to set
}

}  // namespace pc
