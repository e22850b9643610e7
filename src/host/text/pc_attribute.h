// The PC's text attribute as its ANSI driver sets it from SGR parameters,
// for the host's readers of the door's bytes that must know what the local
// screen shows: bits 0-2 foreground, 3 bright, 4-6 background, 7 blink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

constexpr uint8_t PC_NORMAL_ATTRIBUTE = 0x07;
constexpr uint8_t PC_BLINK = 0x80;

// PC colour numbers (blue 1, red 4) as ANSI's (red 1, blue 4), and back.
inline constexpr uint8_t PC_TO_ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The attribute after one SGR parameter, as the PC's driver takes it:
// attribute = (attribute & keep) | set, a colour range adding its colour.
constexpr uint8_t pc_attribute_after(uint8_t attribute, int parameter) {
  struct Rule {
    int first, last;
    uint8_t keep, set;
    int colour_shift;  // -1: no colour
  };
  constexpr Rule RULES[] = {
      {.first = 0, .last = 0, .keep = 0x00, .set = 0x07, .colour_shift = -1},   // normal
      {.first = 1, .last = 4, .keep = 0xFF, .set = 0x08, .colour_shift = -1},   // bold and kin: bright
      {.first = 5, .last = 5, .keep = 0xFF, .set = 0x80, .colour_shift = -1},   // blink
      {.first = 6, .last = 6, .keep = 0x00, .set = 0x00, .colour_shift = -1},   // rapid blink: black on black
      {.first = 7, .last = 7, .keep = 0x00, .set = 0x70, .colour_shift = -1},   // reverse: black on grey
      {.first = 8, .last = 10, .keep = 0x00, .set = 0x00, .colour_shift = -1},  // concealed and the rest
      {.first = 30, .last = 37, .keep = 0xF8, .set = 0x00, .colour_shift = 0},  // foreground
      {.first = 40, .last = 47, .keep = 0x8F, .set = 0x00, .colour_shift = 4},  // background
  };
  for (const Rule& r : RULES) {
    if (parameter < r.first || parameter > r.last) continue;
    uint8_t a = uint8_t((attribute & r.keep) | r.set);
    if (r.colour_shift >= 0) a = uint8_t(a | PC_TO_ANSI_COLOUR[parameter - r.first] << r.colour_shift);
    return a;
  }
  return attribute;
}

// The attribute after an SGR's parameter bytes ("1;33", "" for 0); false,
// the attribute untouched, for parameters that are not plain numbers.
inline bool pc_attribute_after_sgr(uint8_t* attribute, std::string_view parameters) {
  for (char c : parameters)
    if ((c < '0' || c > '9') && c != ';') return false;
  uint8_t a = *attribute;
  int value = 0;
  for (size_t i = 0; i <= parameters.size(); ++i) {
    if (i == parameters.size() || parameters[i] == ';') {
      a = pc_attribute_after(a, value);
      value = 0;
    } else if (value < 1000) {
      value = value * 10 + (parameters[i] - '0');
    }
  }
  *attribute = a;
  return true;
}

// The SGR that shows an attribute on a terminal of today, from a reset:
// bit 7 as a bright background (SGR 100-107) where `blink_is_bright`, else
// as blink. Light grey on black is the terminal's own normal.
inline std::string pc_attribute_sgr(uint8_t attribute, bool blink_is_bright) {
  int fg = PC_TO_ANSI_COLOUR[attribute & 7], bg = PC_TO_ANSI_COLOUR[(attribute >> 4) & 7];
  std::string s = "\x1b[0";
  if (attribute & 0x08) s += ";1";
  if (!blink_is_bright && (attribute & PC_BLINK)) s += ";5";
  if (fg != 7) s += ";3" + std::to_string(fg);
  if (blink_is_bright && (attribute & PC_BLINK)) s += ";10" + std::to_string(bg);
  else if (bg != 0) s += ";4" + std::to_string(bg);
  return s + "m";
}

}  // namespace host
