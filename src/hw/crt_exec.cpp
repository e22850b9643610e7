/*
 * Answers each request to run something with -1, and starts nothing.
 */
#include "hw/crt.h"

int dos_spawn_wait(const char*, const char* const*, int) { return -1; }
int dos_system(const char*, int) { return -1; }
