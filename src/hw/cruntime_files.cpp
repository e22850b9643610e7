// The C runtime's buffered files, with the text mode of the DOS C library, and
// its fscanf-like readers, over the DOS handle calls.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hw/cruntime.h"
#include "hw/cruntime_calls.h"
#include "pc/pc_numbers.h"

using cruntime::close_handle;
using cruntime::create_new_handle;
using cruntime::DATA_OFFSET;
using cruntime::dos_call;
using cruntime::failed;
using cruntime::open_handle;
using cruntime::path_call;
using cruntime::read_handle;
using cruntime::seek_handle;
using cruntime::write_handle;

const char* dos_error_text(int error) {
  switch (error) {
    case DOS_ERR_FILE_NOT_FOUND: return "file not found";
    case DOS_ERR_PATH_NOT_FOUND: return "path not found";
    case DOS_ERR_TOO_MANY_OPEN: return "too many open files";
    case DOS_ERR_ACCESS_DENIED: return "access denied";
    default: return "DOS error";
  }
}

namespace {

// The access byte of AH=3Dh.
constexpr uint8_t OPEN_READ = 0x00;
constexpr uint8_t OPEN_WRITE = 0x01;
constexpr uint8_t OPEN_READ_WRITE = 0x02;

constexpr int MAX_STREAMS = 20;            // FOPEN_MAX of the DOS C library
constexpr size_t DEFAULT_BUFFER_SIZE = 512;  // its BUFSIZ
constexpr int CTRL_Z = 0x1A;               // ends a text file

enum class Op { none, reading, writing };

}  // namespace

struct DosFile {
  DosReadAhead ahead;  // first, where the character read in line finds it
  bool in_use;
  uint16_t handle;
  bool readable, writable, text, append;
  bool at_end;        // the last seek went to the end: the handle appends
  size_t size;
  bool own_buffer;
  char one_byte;      // the buffer when no other can be had
  size_t count;       // reading: bytes [ahead.pos, count) are unread; writing: [0, ahead.pos) wait
  Op op;
  bool eof, error;
  int pushback;       // a character given back by the word readers, or -1
  int pushback_raw;   // how many bytes of the file it stood for
};
// The character read in line takes a file as its read-ahead.
static_assert(std::is_standard_layout_v<DosFile> && offsetof(DosFile, ahead) == 0);

namespace {

DosFile streams[MAX_STREAMS];

// ---- buffers ------------------------------------------------------------------

bool valid(const DosFile* f) { return f != nullptr && f->in_use; }

bool flush_writes(DosFile* f) {
  if (f->op != Op::writing || f->ahead.pos == 0) return true;
  if (f->append && !f->at_end) {
    seek_handle(f->handle, 2, 0);
    f->at_end = true;
  }
  long n = write_handle(f->handle, f->ahead.buffer, f->ahead.pos);
  bool ok = n == long(f->ahead.pos);
  f->ahead.pos = 0;
  if (!ok) f->error = true;
  return ok;
}

// Gives back the bytes read ahead, so the handle stands where the reader does.
void drop_read_ahead(DosFile* f) {
  if (f->op == Op::reading) {
    long unread = long(f->count - f->ahead.pos) + (f->pushback >= 0 ? f->pushback_raw : 0);
    if (unread > 0) seek_handle(f->handle, 1, -unread);
  }
  f->ahead.pos = f->count = f->ahead.ready = 0;
  f->pushback = -1;
}

bool begin_read(DosFile* f) {
  if (!f->readable) {
    f->error = true;
    return false;
  }
  if (f->op == Op::writing) {
    flush_writes(f);
    f->ahead.pos = f->count = f->ahead.ready = 0;
  }
  f->op = Op::reading;
  return true;
}

bool begin_write(DosFile* f) {
  if (!f->writable) {
    f->error = true;
    return false;
  }
  if (f->op == Op::reading) drop_read_ahead(f);
  f->op = Op::writing;
  return true;
}

bool fill(DosFile* f) {
  f->ahead.pos = f->count = f->ahead.ready = 0;
  long n = read_handle(f->handle, f->ahead.buffer, f->size);
  if (n < 0) f->error = true;
  if (n <= 0) return false;
  f->count = size_t(n);
  return true;
}

int raw_get(DosFile* f) {
  if (f->ahead.pos == f->count && !fill(f)) return DOS_EOF;
  return static_cast<unsigned char>(f->ahead.buffer[f->ahead.pos++]);
}

int raw_peek(DosFile* f) {
  if (f->ahead.pos == f->count && !fill(f)) return DOS_EOF;
  return static_cast<unsigned char>(f->ahead.buffer[f->ahead.pos]);
}

// The next character as the program sees it, and how many bytes it took.
// The common case: a byte read ahead that needs no translation. -1 otherwise.
inline int plain_byte(DosFile* f) {
  if (!valid(f) || f->op != Op::reading || f->pushback >= 0 || f->eof || f->ahead.pos >= f->count) return -1;
  int c = static_cast<unsigned char>(f->ahead.buffer[f->ahead.pos]);
  if (f->text && (c == '\r' || c == CTRL_Z)) return -1;
  ++f->ahead.pos;
  return c;
}

int get_char(DosFile* f, int* raw_length) {
  int plain = plain_byte(f);
  if (plain >= 0) {
    *raw_length = 1;
    return plain;
  }
  *raw_length = 0;
  if (!valid(f)) return DOS_EOF;
  if (f->pushback >= 0) {
    int c = f->pushback;
    *raw_length = f->pushback_raw;
    f->pushback = -1;
    return c;
  }
  if (!begin_read(f) || f->eof) return DOS_EOF;
  int c = raw_get(f);
  if (c == DOS_EOF) {
    f->eof = true;
    return DOS_EOF;
  }
  *raw_length = 1;
  if (f->text) {
    if (c == CTRL_Z) {
      f->ahead.pos--;  // the file ends here; a later seek may read past it
      f->eof = true;
      *raw_length = 0;
      return DOS_EOF;
    }
    if (c == '\r' && raw_peek(f) == '\n') {
      f->ahead.pos++;
      *raw_length = 2;
      return '\n';
    }
  }
  return c;
}

void unget_char(DosFile* f, int c, int raw_length) {
  if (c == DOS_EOF) return;
  f->pushback = c;
  f->pushback_raw = raw_length;
  f->ahead.ready = 0;
}

bool put_raw(DosFile* f, char c) {
  f->ahead.buffer[f->ahead.pos++] = c;
  if (f->ahead.pos < f->size) return true;
  return flush_writes(f);
}

void give_buffer(DosFile* f, char* buffer, size_t size) {
  char* own = buffer == nullptr && size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
  // A buffer of its own the heap cannot give: the file keeps the one it has.
  if (buffer == nullptr && own == nullptr && f->own_buffer) return;
  if (f->own_buffer) std::free(f->ahead.buffer);
  f->own_buffer = false;
  if (buffer != nullptr && size > 0) {
    f->ahead.buffer = buffer;
    f->size = size;
  } else if (own != nullptr) {
    f->ahead.buffer = own;
    f->size = size;
    f->own_buffer = true;
  } else {
    f->ahead.buffer = &f->one_byte;
    f->size = 1;
  }
}

// The bytes from the reader's place that need no translation: all that is
// read ahead in binary mode, up to the next CR or Ctrl-Z in text mode.
void mark_ready(DosFile* f) {
  size_t end = f->ahead.pos;
  if (f->op == Op::reading && f->pushback < 0 && !f->eof) {
    end = f->count;
    if (f->text) {
      const char* from = f->ahead.buffer + f->ahead.pos;
      const void* cr = std::memchr(from, '\r', end - f->ahead.pos);
      if (cr != nullptr) end = size_t(static_cast<const char*>(cr) - f->ahead.buffer);
      const void* eof = std::memchr(from, CTRL_Z, end - f->ahead.pos);
      if (eof != nullptr) end = size_t(static_cast<const char*>(eof) - f->ahead.buffer);
    }
  }
  f->ahead.ready = end;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// ---- files ----------------------------------------------------------------------

DosFile* dos_fopen(const char* path, const char* mode, int share) {
  if (path == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    dos_errno = pc::DOS_ERR_INVALID_ACCESS;
    return nullptr;
  }
  DosFile* f = nullptr;
  for (DosFile& s : streams) {
    if (!s.in_use) {
      f = &s;
      break;
    }
  }
  if (f == nullptr) {
    dos_errno = DOS_ERR_TOO_MANY_OPEN;
    return nullptr;
  }
  char kind = mode[0];
  bool plus = std::strchr(mode + 1, '+') != nullptr;
  bool binary = std::strchr(mode + 1, 'b') != nullptr;
  uint8_t access = plus ? OPEN_READ_WRITE : kind == 'r' ? OPEN_READ : OPEN_WRITE;
  uint8_t access_share = uint8_t(access | (share & 0x70));

  uint16_t handle = 0;
  int err = open_handle(path, access_share, &handle);
  if (kind == 'w' && err == DOS_ERR_FILE_NOT_FOUND) {
    err = path_call(path, pc::DOS_CREATE, 0, 0, &handle);  // create, then open again with the share mode
    if (err == 0) {
      close_handle(handle);
      err = open_handle(path, access_share, &handle);
    }
  } else if (kind == 'w' && err == 0) {
    if (write_handle(handle, nullptr, 0) < 0) {  // empty it
      err = dos_errno;
      close_handle(handle);
    }
  } else if (kind == 'a' && err == DOS_ERR_FILE_NOT_FOUND) {
    // Create only a file that is not there, so a log another node has just
    // begun is never emptied.
    err = create_new_handle(path, &handle);
    if (err == 0) close_handle(handle);
    if (err == 0 || err == pc::DOS_ERR_FILE_EXISTS) err = open_handle(path, access_share, &handle);
  }
  if (err != 0) {
    dos_errno = err;
    return nullptr;
  }

  *f = DosFile{};
  f->in_use = true;
  f->handle = handle;
  f->readable = access != OPEN_WRITE;
  f->writable = access != OPEN_READ;
  f->text = !binary;
  f->append = kind == 'a';
  f->pushback = -1;
  give_buffer(f, nullptr, DEFAULT_BUFFER_SIZE);
  if (f->append) {
    seek_handle(handle, 2, 0);
    f->at_end = true;
  }
  return f;
}

int dos_fclose(DosFile* f) {
  if (!valid(f)) return DOS_EOF;
  bool ok = flush_writes(f);
  if (close_handle(f->handle) != 0) ok = false;
  if (f->own_buffer) std::free(f->ahead.buffer);
  *f = DosFile{};
  return ok ? 0 : DOS_EOF;
}

int dos_fgetc_slow(DosFile* f) {
  int raw = 0;
  int c = get_char(f, &raw);
  if (valid(f)) mark_ready(f);
  return c;
}

char* dos_fgets(char* buf, int size, DosFile* f) {
  if (buf == nullptr || size <= 0 || !valid(f)) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = dos_fgetc(f);
    if (c == DOS_EOF) break;
    buf[n++] = char(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n == 0 && size > 1 ? nullptr : buf;
}

size_t dos_fwrite(const void* buf, size_t n, DosFile* f) {
  if (!valid(f) || !begin_write(f)) return 0;
  const char* in = static_cast<const char*>(buf);
  for (size_t i = 0; i < n; ++i) {
    if (f->text && in[i] == '\n' && !put_raw(f, '\r')) return i;
    if (!put_raw(f, in[i])) return i;
  }
  return n;
}

int dos_fputs(const char* s, DosFile* f) {
  size_t n = std::strlen(s);
  return dos_fwrite(s, n, f) == n ? 0 : DOS_EOF;
}

int dos_fflush(DosFile* f) {
  if (!valid(f)) return DOS_EOF;
  if (f->op == Op::writing) return flush_writes(f) ? 0 : DOS_EOF;
  return 0;
}

int dos_fseek(DosFile* f, long offset, int whence) {
  if (!valid(f) || whence < 0 || whence > 2) return -1;
  if (whence == 1 && f->op == Op::reading)
    offset -= long(f->count - f->ahead.pos) + (f->pushback >= 0 ? f->pushback_raw : 0);
  if (f->op == Op::writing) flush_writes(f);
  f->ahead.pos = f->count = f->ahead.ready = 0;
  f->pushback = -1;
  f->eof = false;
  f->op = Op::none;
  bool query = whence == 1 && offset == 0;
  if (!query) f->at_end = whence == 2 && offset == 0;
  return seek_handle(f->handle, uint8_t(whence), offset) < 0 ? -1 : 0;
}

long dos_ftell(DosFile* f) {
  if (!valid(f)) return -1;
  long at = seek_handle(f->handle, 1, 0);
  if (at < 0) return -1;
  if (f->op == Op::reading) return at - long(f->count - f->ahead.pos) - (f->pushback >= 0 ? f->pushback_raw : 0);
  if (f->op == Op::writing) return at + long(f->ahead.pos);
  return at;
}

int dos_feof(DosFile* f) { return valid(f) && f->eof && f->pushback < 0 ? 1 : 0; }

int dos_setvbuf(DosFile* f, char* buf, size_t size) {
  if (!valid(f)) return -1;
  if (f->op == Op::writing) flush_writes(f);
  drop_read_ahead(f);
  f->op = Op::none;
  give_buffer(f, buf, size);
  return 0;
}

int dos_read_word(DosFile* f, char* out, int size) {
  if (size > 0) out[0] = '\0';
  int raw = 0;
  int c;
  do c = get_char(f, &raw);
  while (c != DOS_EOF && is_blank(c));
  if (c == DOS_EOF) return DOS_EOF;
  int n = 0;
  while (c != DOS_EOF && !is_blank(c)) {
    if (n < size - 1) out[n++] = char(c);
    c = get_char(f, &raw);
  }
  unget_char(f, c, raw);  // the line end stays for the line readers
  if (size > 0) out[n] = '\0';
  return 1;
}

int dos_read_long(DosFile* f, long* out, int base) {
  char word[64];
  int got = dos_read_word(f, word, sizeof word);
  if (got != 1) return got;
  char* end = nullptr;
  long long value = std::strtoll(word, &end, base == 16 ? 16 : 10);
  if (end == word) return 0;
  // A DOS long is 32 bits; a number beyond it saturates.
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *out = long(value);
  return 1;
}

void dos_skip_line(DosFile* f) {
  int c;
  do c = dos_fgetc(f);
  while (c != DOS_EOF && c != '\n');
}

int dos_read_line(DosFile* f, char* out, int size) {
  int n = 0;
  long dropped = 0;
  bool any = false;
  for (;;) {
    // The bytes read ahead need no translation: taken a run at a time, up to
    // the line end, where one character at a time costs a call each.
    size_t ready = 0;
    if (const uint8_t* p = dos_freadptr(f, &ready)) {
      any = true;
      const void* lf = std::memchr(p, '\n', ready);
      size_t run = lf ? size_t(static_cast<const uint8_t*>(lf) - p) : ready;
      size_t room = size - 1 > n ? size_t(size - 1 - n) : 0;
      size_t keep = std::min(run, room);
      std::memcpy(out + n, p, keep);
      n += int(keep);
      size_t over = run - keep;
      if (dropped + long(over) > DOS_LINE_RUN_LIMIT) {
        dos_freadptrinc(f, keep + size_t(DOS_LINE_RUN_LIMIT - dropped) + 1);
        f->eof = true;  // no line of a text file runs this long: the file ends here
        f->ahead.ready = 0;
        break;
      }
      dropped += long(over);
      dos_freadptrinc(f, run + (lf ? 1 : 0));
      if (lf) break;
    }
    // A CR LF read ahead ends the line as the LF it stands for.
    if (valid(f) && f->text && f->op == Op::reading && f->pushback < 0 && !f->eof &&
        f->ahead.pos + 1 < f->count && f->ahead.buffer[f->ahead.pos] == '\r' &&
        f->ahead.buffer[f->ahead.pos + 1] == '\n') {
      any = true;
      f->ahead.pos += 2;
      mark_ready(f);
      break;
    }
    int c = dos_fgetc(f);
    if (c == DOS_EOF) break;
    any = true;
    if (c == '\n') break;
    if (n < size - 1) {
      out[n++] = char(c);
    } else if (++dropped > DOS_LINE_RUN_LIMIT) {
      f->eof = true;  // no line of a text file runs this long: the file ends here
      f->ahead.ready = 0;
      break;
    }
  }
  if (size > 0) out[n] = '\0';
  return any ? 1 : DOS_EOF;
}

void dos_forget_files() {
  for (DosFile& s : streams) {
    if (s.in_use && s.own_buffer) std::free(s.ahead.buffer);
    s = DosFile{};
  }
}

int dos_open_close(const char* path, int access) {
  uint16_t handle = 0;
  int err = open_handle(path, uint8_t(access), &handle);
  if (err != 0) return err;
  close_handle(handle);
  return 0;
}

void cruntime::close_all_streams() {
  for (DosFile& s : streams) {
    if (s.in_use) dos_fclose(&s);
  }
}
