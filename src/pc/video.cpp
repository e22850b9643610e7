#include "pc/boot.h"

namespace pc {

bool install_video() { return true; }

}  // namespace pc
