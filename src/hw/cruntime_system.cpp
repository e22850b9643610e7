// The C runtime's clock, memory, drives, directories, console and exit, each
// one DOS call or a few.
#include <cstdio>
#include <cstring>

#include "hw/cruntime.h"
#include "hw/cruntime_calls.h"
#include "pc/pc_numbers.h"

using cruntime::DATA_OFFSET;
using cruntime::dos_call;
using cruntime::failed;
using cruntime::path_call;
using cruntime::write_handle;

namespace {

// ---- calendar -----------------------------------------------------------------

int64_t days_from_civil(int y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its very end.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days since 1 March: month 3 becomes 0 and gives 0 for its first day, while 1 January becomes
  // month 10 and gives (1530 + 2) / 5 = 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 makes 1970-01-01 day 0: era 4, yoe 369 and doe 135080 give 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// ---- clock ------------------------------------------------------------------------

void dos_get_date_time(DosDateTime* out) {
  pc::Regs date;
  date.set_ah(pc::DOS_GET_DATE);
  pc::Regs time;
  time.set_ah(pc::DOS_GET_TIME);
  pc::Regs d = dos_call(date);
  pc::Regs t = dos_call(time);
  // The date is read on both sides of the time; otherwise a time just after midnight could be
  // paired with the day before.
  pc::Regs again = dos_call(date);
  if (again.cx != d.cx || again.dx != d.dx) {  // midnight passed between the two calls
    d = again;
    t = dos_call(time);
  }
  out->year = d.cx;
  out->month = d.dh();
  out->day = d.dl();
  out->hour = t.ch();
  out->minute = t.cl();
  out->second = t.dh();
  out->hundredths = t.dl();
}

int32_t dos_time_hundredths(uint8_t* hundredths) {
  DosDateTime now{};
  dos_get_date_time(&now);
  *hundredths = uint8_t(now.hundredths);
  int64_t days = days_from_civil(now.year, now.month, now.day);
  // The sum is made in 64 bits and then narrowed, so it holds only to 2038-01-19 03:14:07. The DOS
  // clock is taken as it stands, with no time zone applied.
  return int32_t(days * 86400 + now.hour * 3600 + now.minute * 60 + now.second);
}

int32_t dos_time() {
  uint8_t hundredths = 0;
  return dos_time_hundredths(&hundredths);
}

void dos_strtime(char out[9]) {
  DosDateTime now{};
  dos_get_date_time(&now);
  // The remainders hold each field to two digits, so the text is eight characters and its
  // terminator fills out exactly.
  std::snprintf(out, 9, "%02u:%02u:%02u", unsigned(now.hour) % 24u, unsigned(now.minute) % 60u,
                unsigned(now.second) % 60u);
}

// ---- memory, drives, directories, console -------------------------------------------

uint16_t dos_alloc_paragraphs(uint16_t count) {
  pc::Regs r;
  r.set_ah(pc::DOS_ALLOCATE);
  r.bx = count;
  r = dos_call(r);
  return failed(r) ? 0 : r.ax;
}

void dos_free_paragraphs(uint16_t segment) {
  pc::Regs r;
  r.set_ah(pc::DOS_RELEASE);
  r.es = segment;
  r = dos_call(r);
  // Called for the error it leaves in dos_errno; the caller gets no result.
  failed(r);
}

int dos_get_drive() {
  pc::Regs r;
  r.set_ah(pc::DOS_CURRENT_DRIVE);
  return dos_call(r).al();
}

void dos_set_drive(int drive) {
  pc::Regs r;
  r.set_ah(pc::DOS_SELECT_DRIVE);
  r.set_dl(uint8_t(drive));
  dos_call(r);
}

int dos_getcwd(char* out, int size) {
  if (out == nullptr || size <= 0) return pc::DOS_ERR_INVALID_ACCESS;
  out[0] = '\0';
  pc::Regs r;
  r.set_ah(pc::DOS_CURRENT_DIR);
  // Drive 0 means the current drive here, whereas dos_get_drive returns 0 for A:.
  r.set_dl(0);
  r.si = DATA_OFFSET;
  r = dos_call(r);
  if (failed(r)) return dos_errno;
  // One byte is kept for the terminator. A longer path is cut short and still returns 0.
  int limit = size - 1 < DOS_PATH_MAX ? size - 1 : DOS_PATH_MAX;
  int n = 0;
  while (n < limit) {
    char c = char(pc::peek_byte(TRANSFER_SEGMENT, uint16_t(DATA_OFFSET + n)));
    if (c == '\0') break;
    out[n++] = c;
  }
  out[n] = '\0';
  return 0;
}

int dos_chdir(const char* path) { return path_call(path, pc::DOS_CHANGE_DIR, 0, 0, nullptr); }

void dos_put_char(char ch) {
  pc::Regs r;
  r.set_ah(pc::DOS_DISPLAY_OUTPUT);
  r.set_dl(uint8_t(ch));
  dos_call(r);
}

void dos_write_stdout(const char* text) { write_handle(1, text, std::strlen(text)); }
void dos_write_stderr(const char* text) { write_handle(2, text, std::strlen(text)); }

void dos_exit(int code) {
  // As the C library's exit: every open file is flushed and closed first.
  cruntime::close_all_streams();
  pc::Regs r;
  r.set_ah(pc::DOS_TERMINATE);
  // DOS takes only the low byte, so code 256 exits as 0.
  r.set_al(uint8_t(code));
  dos_call(r);
  pc::terminate(code);  // no DOS in this machine
}
