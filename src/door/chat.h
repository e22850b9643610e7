// Chat between the sysop and the caller.
#pragma once

#include <cstdint>

void sysop_chat();
void chat_put_char(uint8_t ch);
void chat_wrap_word();
void reset_chat_state();
