// The SAUCE record at a file's end, read through the DOS file services.
#include "door/sauce.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr char SAUCE_ID[] = "SAUCE00";  // the id and version 00, the only one there is
constexpr char COMMENT_ID[] = "COMNT";

// The record's fields: offset and size within its 128 bytes.
struct Field {
  int offset, size;
};
constexpr Field ID = {.offset = 0, .size = 7};
constexpr Field TITLE = {.offset = 7, .size = 35};
constexpr Field AUTHOR = {.offset = 42, .size = 20};
constexpr Field GROUP = {.offset = 62, .size = 20};
constexpr Field DATE = {.offset = 82, .size = 8};
constexpr Field FILE_SIZE = {.offset = 90, .size = 4};
constexpr Field DATA_TYPE = {.offset = 94, .size = 1};
constexpr Field FILE_TYPE = {.offset = 95, .size = 1};
constexpr Field INFO = {.offset = 96, .size = 8};  // four words, low byte first
constexpr Field COMMENTS = {.offset = 104, .size = 1};
constexpr Field FLAGS = {.offset = 105, .size = 1};
constexpr Field FONT = {.offset = 106, .size = 22};

// The file types each data type defines, 0 to the one given; BinaryText
// keeps its width there, so any value goes.
struct DataType {
  const char* name;
  int last_file_type;
};
constexpr DataType DATA_TYPES[] = {
    {.name = "none", .last_file_type = 0},     {.name = "character", .last_file_type = 8},
    {.name = "bitmap", .last_file_type = 13},  {.name = "vector", .last_file_type = 3},
    {.name = "audio", .last_file_type = 24},   {.name = "BinaryText", .last_file_type = 255},
    {.name = "XBin", .last_file_type = 0},     {.name = "archive", .last_file_type = 9},
    {.name = "executable", .last_file_type = 0},
};
constexpr const char* CHARACTER_TYPES[] = {"ASCII", "ANSi",  "ANSiMation", "RIP script", "PCBoard",
                                           "Avatar", "HTML", "source",     "TundraDraw"};

// ASCII, ANSi and ANSiMation: the character art whose flags and width the
// record defines, as for BinaryText.
bool text_art(uint8_t data_type, uint8_t file_type) {
  return (data_type == SAUCE_DATA_CHARACTER && file_type <= 2) || data_type == SAUCE_DATA_BINARY_TEXT;
}

// Copies a text field without its padding of spaces and NULs.
void copy_text(const uint8_t* record, Field field, char* out) {
  int n = field.size;
  while (n > 0 && (record[field.offset + n - 1] == ' ' || record[field.offset + n - 1] == 0)) --n;
  std::memcpy(out, record + field.offset, size_t(n));
  out[n] = '\0';
}

bool digits(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

int number(const uint8_t* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// A date of CCYYMMDD, or none at all (blanks).
bool date_valid(const uint8_t* d) {
  bool blank = true;
  for (int i = 0; i < DATE.size; ++i) blank = blank && (d[i] == ' ' || d[i] == 0);
  if (blank) return true;
  if (!digits(d, DATE.size)) return false;
  int month = number(d + 4, 2), day = number(d + 6, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Letter spacing and aspect ratio are two bits each, of which 11 means nothing.
bool flags_valid(uint8_t data_type, uint8_t file_type, uint8_t flags) {
  if (!text_art(data_type, file_type)) return true;
  return ((flags >> 1) & 3) != 3 && ((flags >> 3) & 3) != 3;
}

// Reads n bytes at offset; false when the file has fewer there.
bool read_at(DosFile* f, long offset, uint8_t* out, int n) {
  if (dos_fseek(f, offset, SEEK_SET) != 0) return false;
  for (int i = 0; i < n; ++i) {
    int c = dos_fgetc(f);
    if (c == DOS_EOF) return false;
    out[i] = uint8_t(c);
  }
  return true;
}

}  // namespace

bool parse_sauce_record(const uint8_t record[SAUCE_RECORD_SIZE], SauceRecord* out) {
  if (std::memcmp(record + ID.offset, SAUCE_ID, size_t(ID.size)) != 0) return false;
  uint8_t data_type = record[DATA_TYPE.offset], file_type = record[FILE_TYPE.offset];
  uint8_t flags = record[FLAGS.offset];
  if (data_type >= std::size(DATA_TYPES) || file_type > DATA_TYPES[data_type].last_file_type) return false;
  if (!date_valid(record + DATE.offset) || !flags_valid(data_type, file_type, flags)) return false;

  SauceRecord r;
  r.found = true;
  copy_text(record, TITLE, r.title);
  copy_text(record, AUTHOR, r.author);
  copy_text(record, GROUP, r.group);
  copy_text(record, DATE, r.date);
  copy_text(record, FONT, r.font);
  const uint8_t* size = record + FILE_SIZE.offset;
  r.file_size = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
  r.data_type = data_type;
  r.file_type = file_type;
  for (int i = 0; i < 4; ++i)
    r.info[i] = uint16_t(record[INFO.offset + 2 * i] | record[INFO.offset + 2 * i + 1] << 8);
  r.comment_lines = record[COMMENTS.offset];
  r.flags = flags;
  *out = r;
  return true;
}

void read_sauce(DosFile* f, SauceRecord* out) {
  *out = SauceRecord{};
  long length = 0;
  if (dos_fseek(f, 0, SEEK_END) == 0) length = dos_ftell(f);
  if (length < 0) length = 0;
  out->file_length = length;
  out->text_size = length;
  uint8_t record[SAUCE_RECORD_SIZE];
  SauceRecord found;
  if (length >= SAUCE_RECORD_SIZE && read_at(f, length - SAUCE_RECORD_SIZE, record, SAUCE_RECORD_SIZE) &&
      parse_sauce_record(record, &found)) {
    found.file_length = length;
    long text_end = length - SAUCE_RECORD_SIZE;
    // The comment block sits right before the record; a count with no block
    // there leaves the record without comments.
    long block = text_end - SAUCE_COMMENT_ID_SIZE - long(found.comment_lines) * SAUCE_COMMENT_SIZE;
    uint8_t id[SAUCE_COMMENT_ID_SIZE];
    if (found.comment_lines > 0 && block >= 0 && read_at(f, block, id, SAUCE_COMMENT_ID_SIZE) &&
        std::memcmp(id, COMMENT_ID, SAUCE_COMMENT_ID_SIZE) == 0) {
      found.comment_offset = block;
      text_end = block;
    }
    uint8_t before = 0;
    if (text_end > 0 && read_at(f, text_end - 1, &before, 1) && before == CTRL_Z) --text_end;
    found.text_size = text_end;
    *out = found;
  }
  dos_fseek(f, 0, SEEK_SET);
}

bool read_sauce_comment(DosFile* f, const SauceRecord& sauce, int line, char out[SAUCE_COMMENT_SIZE + 1]) {
  out[0] = '\0';
  if (sauce.comment_offset < 0 || line < 0 || line >= sauce.comment_lines) return false;
  uint8_t text[SAUCE_COMMENT_SIZE];
  long at = sauce.comment_offset + SAUCE_COMMENT_ID_SIZE + long(line) * SAUCE_COMMENT_SIZE;
  if (!read_at(f, at, text, SAUCE_COMMENT_SIZE)) return false;
  copy_text(text, Field{.offset = 0, .size = SAUCE_COMMENT_SIZE}, out);
  return true;
}

bool sauce_ice_colours(const SauceRecord& sauce) {
  return sauce.found && text_art(sauce.data_type, sauce.file_type) && (sauce.flags & SAUCE_FLAG_ICE_COLOURS) != 0;
}

int sauce_width(const SauceRecord& sauce) {
  if (!sauce.found) return 0;
  if (sauce.data_type == SAUCE_DATA_BINARY_TEXT) return sauce.file_type * 2;
  if (sauce.data_type == SAUCE_DATA_CHARACTER && sauce.file_type != 3 && sauce.file_type != 6 &&
      sauce.file_type != 7)
    return sauce.info[0];
  return 0;
}

int sauce_lines(const SauceRecord& sauce) {
  if (!sauce.found || sauce.data_type != SAUCE_DATA_CHARACTER) return 0;
  return sauce.file_type == 3 || sauce.file_type == 6 || sauce.file_type == 7 ? 0 : sauce.info[1];
}

const char* sauce_type_name(const SauceRecord& sauce) {
  if (sauce.data_type == SAUCE_DATA_CHARACTER && sauce.file_type < std::size(CHARACTER_TYPES))
    return CHARACTER_TYPES[sauce.file_type];
  return sauce.data_type < std::size(DATA_TYPES) ? DATA_TYPES[sauce.data_type].name : "unknown";
}
