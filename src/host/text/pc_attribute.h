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
  if (parameter >= 30 && parameter <= 37) return uint8_t((attribute & 0xF8) | PC_TO_ANSI_COLOUR[parameter - 30]);
  if (parameter >= 40 && parameter <= 47) return uint8_t((attribute & 0x8F) | PC_TO_ANSI_COLOUR[parameter - 40] << 4);
  switch (parameter) {
    case 0: return PC_NORMAL_ATTRIBUTE;                  // normal
    case 1: case 2: case 3: case 4: return uint8_t(attribute | 0x08);  // bold and kin: bright
    case 5: return uint8_t(attribute | PC_BLINK);        // blink
    case 6: return 0x00;                                 // rapid blink: black on black
    case 7: return 0x70;                                 // reverse: black on grey
    case 8: case 9: case 10: return 0x00;                // concealed and the rest
    default: return attribute;
  }
}

// The attribute after an SGR's parameter bytes ("1;33", "" for 0); false,
// the attribute untouched, for parameters that are not plain numbers.
inline bool pc_attribute_after_sgr(uint8_t* attribute, std::string_view parameters) {
  uint8_t a = *attribute;
  int value = 0;
  for (size_t i = 0; i <= parameters.size(); ++i) {
    char c = i < parameters.size() ? parameters[i] : ';';
    if (c == ';') {
      a = pc_attribute_after(a, value);
      value = 0;
    } else if (c >= '0' && c <= '9') {
      if (value < 1000) value = value * 10 + (c - '0');
    } else {
      return false;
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
