// No console: the screen is drawn nowhere and no key is ever pressed.
#include "host/console/current_console.h"
#include "host/console/frame.h"

namespace host {
namespace {

class NoneConsole : public Console {
 public:
  void present(const uint8_t*, const CursorState&) override {}
  bool shows_screen() const override { return false; }
  bool read_key(uint16_t*) override { return false; }
};

}  // namespace

Console* open_none_console() { return new NoneConsole; }

}  // namespace host
