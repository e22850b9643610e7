// A SAUCE record and its comment block as bytes, for art files the tests lay
// out: the fields by name, everything else as an artist's editor writes it.
//
//   std::string art = "\x1b[1;31mred\r\n" + sauce_bytes::tail({.title = "Red", .width = 80});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sauce_bytes {

struct Record {
  std::string title = "Test art";
  std::string author = "Test";
  std::string group = "Tome Hall";
  std::string date = "19920704";
  uint32_t file_size = 0;  // 0: the size of the text the tail follows, when tail() knows it
  uint8_t data_type = 1;   // character
  uint8_t file_type = 1;   // ANSi
  uint16_t width = 80;
  uint16_t lines = 25;
  uint8_t flags = 0;       // bit 0: iCE colours
  std::string font = "IBM VGA";
  std::vector<std::string> comments = {};
  int comment_count = -1;  // -1: as many as there are comments
  bool ctrl_z = true;      // the Ctrl-Z before the comments and the record
};

inline std::string padded(const std::string& text, size_t size, char pad) {
  std::string out = text.substr(0, size);
  out.resize(size, pad);
  return out;
}

// The 128 bytes of the record alone.
inline std::string record(const Record& r) {
  std::string out = "SAUCE00";
  out += padded(r.title, 35, ' ');
  out += padded(r.author, 20, ' ');
  out += padded(r.group, 20, ' ');
  out += padded(r.date, 8, ' ');
  for (int i = 0; i < 4; ++i) out += char((r.file_size >> (8 * i)) & 0xFF);
  out += char(r.data_type);
  out += char(r.file_type);
  for (uint16_t v : {r.width, r.lines, uint16_t(0), uint16_t(0)}) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  }
  out += char(r.comment_count >= 0 ? r.comment_count : int(r.comments.size()));
  out += char(r.flags);
  out += padded(r.font, 22, '\0');
  return out;
}

// What follows a file's text of `text_size` bytes: the Ctrl-Z, the comment
// block and the record.
inline std::string tail(Record r, size_t text_size = 0) {
  if (r.file_size == 0) r.file_size = uint32_t(text_size);
  std::string out = r.ctrl_z ? "\x1a" : "";
  if (!r.comments.empty()) {
    out += "COMNT";
    for (const std::string& c : r.comments) out += padded(c, 64, ' ');
  }
  return out + record(r);
}

// The text with its record after it.
inline std::string with_sauce(const std::string& text, const Record& r = {}) { return text + tail(r, text.size()); }

}  // namespace sauce_bytes
