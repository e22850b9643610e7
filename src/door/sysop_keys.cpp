#include "door/sysop_keys.h"

int16_t handle_sysop_key(int16_t) { return 0; }
int16_t shell_to_dos() { return 13; }
