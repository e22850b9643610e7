#include "pc/boot.h"

#include "host/os/signals.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"

namespace pc {

// The lines open before the console takes the sysop's terminal, so that a
// door waiting for a caller says so on that terminal until one connects.
bool boot(const host::Settings& settings, std::string* why) {
  reset();
  // From the start the board's signals end the door as a lost carrier does.
  host::install_end_signals();
  dos::set_drive_roots(settings.drives);
  return install_bios() && install_dos() && install_serial(settings) && install_video(settings.console, why) && install_keyboard() &&
         install_speaker();
}

}  // namespace pc
