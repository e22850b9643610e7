#include "door/chat.h"

void sysop_chat() {}
void chat_put_char(uint8_t) {}
void chat_wrap_word() {}
