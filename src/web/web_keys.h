// The keys a watch page sends, as BIOS keystrokes for the node.
#pragma once

#include <cstddef>
#include <cstdint>

namespace web {

// What the page sends for one key press: a character, a function key as
// curses numbers them (13-24 Shift, 25-36 Ctrl, 49-60 Alt), or a key of the
// keypad by its index in KEYPAD_NAMES.
enum class KeyKind : uint8_t { character = 'K', function = 'F', keypad = 'P' };

// The keypad keys the page knows, by the names of the browser's key events.
inline constexpr const char* KEYPAD_NAMES[] = {"Home", "ArrowUp", "PageUp", "ArrowLeft", "ArrowRight", "End",
                                               "ArrowDown", "PageDown", "Insert", "Delete", "ShiftTab"};
inline constexpr size_t KEYPAD_COUNT = sizeof KEYPAD_NAMES / sizeof KEYPAD_NAMES[0];

// The keystroke (scan code << 8 | ASCII) for what the page sent; 0 for none.
uint16_t page_key(KeyKind kind, uint32_t value);

}  // namespace web
