// Art metadata at a file's end: the SAUCE record, its comment block and the
// Ctrl-Z before them, found by reading the file's tail through DOS. The
// record is not text: a display shows the file's bytes before it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/cruntime.h"

constexpr int SAUCE_RECORD_SIZE = 128;
constexpr int SAUCE_COMMENT_ID_SIZE = 5;  // "COMNT"
constexpr int SAUCE_COMMENT_SIZE = 64;    // one comment line
constexpr int SAUCE_COMMENT_LINES_MAX = 255;

// The data types of the record that this door names.
constexpr uint8_t SAUCE_DATA_NONE = 0;
constexpr uint8_t SAUCE_DATA_CHARACTER = 1;
constexpr uint8_t SAUCE_DATA_BINARY_TEXT = 5;
// The flags of character art: bit 0 is iCE colours (blink is bright background).
constexpr uint8_t SAUCE_FLAG_ICE_COLOURS = 0x01;

struct SauceRecord {
  bool found = false;        // the file ends with a valid record
  char title[36] = {};       // the text fields without their padding
  char author[21] = {};
  char group[21] = {};
  char date[9] = {};         // CCYYMMDD, "" when the record gives none
  uint32_t file_size = 0;    // what the record says the file's text is
  uint8_t data_type = 0;
  uint8_t file_type = 0;
  uint16_t info[4] = {};     // TInfo1 to TInfo4: width and lines for character art
  uint8_t comment_lines = 0; // comment lines the record claims
  uint8_t flags = 0;
  char font[23] = {};        // TInfoS: the font's name
  // Where it all lies in the file.
  long file_length = 0;      // the whole file
  long text_size = 0;        // the bytes a display shows: before the Ctrl-Z, comments and record
  long comment_offset = -1;  // the comment block's "COMNT", -1 when there is none
};

// Takes a record's 128 bytes: false, `out` untouched, when they are no valid
// record (not "SAUCE00", a data or file type out of range, a date that is no
// date, flags no viewer defines).
bool parse_sauce_record(const uint8_t record[SAUCE_RECORD_SIZE], SauceRecord* out);
// Looks for the record at the end of an open file and leaves the file at its
// first byte. Without a valid record, out->found is false and text_size is
// the whole file.
void read_sauce(DosFile* f, SauceRecord* out);
// Comment line `line` (0-based) of the file's comment block, its padding
// removed; false when there is no such line.
bool read_sauce_comment(DosFile* f, const SauceRecord& sauce, int line, char out[SAUCE_COMMENT_SIZE + 1]);

// Character art drawn for iCE colours.
bool sauce_ice_colours(const SauceRecord& sauce);
// The columns and lines character art claims; 0 when the record gives none.
int sauce_width(const SauceRecord& sauce);
int sauce_lines(const SauceRecord& sauce);
// A few words for the data and file type ("ANSi", "ASCII", "BinaryText").
const char* sauce_type_name(const SauceRecord& sauce);
