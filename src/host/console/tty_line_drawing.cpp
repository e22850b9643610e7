#include "host/console/tty_line_drawing.h"

#include <array>

namespace host {
namespace {

struct Drawn {
  uint8_t cp437;
  char code;
};

// The VT100 set's letters: l k m j corners, t u v w tees, q x lines, n the
// cross; a the checkerboard, 0 the block; then the symbols it shares.
constexpr Drawn DRAWN[] = {
    {.cp437 = 0xB3, .code = 'x'}, {.cp437 = 0xB4, .code = 'u'}, {.cp437 = 0xB5, .code = 'u'},
    {.cp437 = 0xB6, .code = 'u'}, {.cp437 = 0xB7, .code = 'k'}, {.cp437 = 0xB8, .code = 'k'},
    {.cp437 = 0xB9, .code = 'u'}, {.cp437 = 0xBA, .code = 'x'}, {.cp437 = 0xBB, .code = 'k'},
    {.cp437 = 0xBC, .code = 'j'}, {.cp437 = 0xBD, .code = 'j'}, {.cp437 = 0xBE, .code = 'j'},
    {.cp437 = 0xBF, .code = 'k'}, {.cp437 = 0xC0, .code = 'm'}, {.cp437 = 0xC1, .code = 'v'},
    {.cp437 = 0xC2, .code = 'w'}, {.cp437 = 0xC3, .code = 't'}, {.cp437 = 0xC4, .code = 'q'},
    {.cp437 = 0xC5, .code = 'n'}, {.cp437 = 0xC6, .code = 't'}, {.cp437 = 0xC7, .code = 't'},
    {.cp437 = 0xC8, .code = 'm'}, {.cp437 = 0xC9, .code = 'l'}, {.cp437 = 0xCA, .code = 'v'},
    {.cp437 = 0xCB, .code = 'w'}, {.cp437 = 0xCC, .code = 't'}, {.cp437 = 0xCD, .code = 'q'},
    {.cp437 = 0xCE, .code = 'n'}, {.cp437 = 0xCF, .code = 'v'}, {.cp437 = 0xD0, .code = 'v'},
    {.cp437 = 0xD1, .code = 'w'}, {.cp437 = 0xD2, .code = 'w'}, {.cp437 = 0xD3, .code = 'm'},
    {.cp437 = 0xD4, .code = 'm'}, {.cp437 = 0xD5, .code = 'l'}, {.cp437 = 0xD6, .code = 'l'},
    {.cp437 = 0xD7, .code = 'n'}, {.cp437 = 0xD8, .code = 'n'}, {.cp437 = 0xD9, .code = 'j'},
    {.cp437 = 0xDA, .code = 'l'},
    // Shades and blocks.
    {.cp437 = 0xB0, .code = 'a'}, {.cp437 = 0xB1, .code = 'a'}, {.cp437 = 0xB2, .code = 'a'},
    {.cp437 = 0xDB, .code = '0'}, {.cp437 = 0xDC, .code = '0'}, {.cp437 = 0xDD, .code = '0'},
    {.cp437 = 0xDE, .code = '0'}, {.cp437 = 0xDF, .code = '0'}, {.cp437 = 0xFE, .code = '0'},
    // Symbols: degree, plus-minus, bullets, pi, less and greater or equal,
    // pound, diamond, arrows.
    {.cp437 = 0xF8, .code = 'f'}, {.cp437 = 0xF1, .code = 'g'}, {.cp437 = 0xF9, .code = '~'},
    {.cp437 = 0xFA, .code = '~'}, {.cp437 = 0x07, .code = '~'}, {.cp437 = 0xE3, .code = '{'},
    {.cp437 = 0xF3, .code = 'y'}, {.cp437 = 0xF2, .code = 'z'}, {.cp437 = 0x9C, .code = '}'},
    {.cp437 = 0x04, .code = '`'}, {.cp437 = 0x18, .code = '-'}, {.cp437 = 0x19, .code = '.'},
    {.cp437 = 0x1A, .code = '+'}, {.cp437 = 0x1B, .code = ','},
};

constexpr std::array<char, 256> make_codes() {
  std::array<char, 256> codes{};
  for (const Drawn& d : DRAWN) codes[d.cp437] = d.code;
  return codes;
}

constexpr std::array<char, 256> CODES = make_codes();

}  // namespace

char line_drawing_code(uint8_t cp437) { return CODES[cp437]; }

}  // namespace host
