// The sysop's function keys and the DOS shell.
#pragma once

#include <cstdint>

int16_t handle_sysop_key(int16_t code);
int16_t shell_to_dos();
