#include "door/session.h"

#include "hw/crt.h"

int32_t session_start_time = 0;
char session_start_clock[6] = "";

int start_session() { return 0; }
void exit_door(int16_t code) { dos_exit(code); }
