#include "pc/boot.h"

namespace pc {

bool install_speaker() { return true; }

}  // namespace pc
