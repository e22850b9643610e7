// Why a caller is turned away: one line for the caller, and the status word
// a board's script reads after it.
#pragma once

#include <string>

namespace serve {

enum class Refusal { busy, quota, denied, disabled };

struct RefusalText {
  const char* status;   // BUSY, QUOTA, DENIED, DISABLED
  const char* message;  // the line the caller reads
};

const RefusalText& refusal_text(Refusal refusal);

// The caller's lines: the message, then "STATUS: WORD", each ended by CR LF.
std::string refusal_lines(Refusal refusal);

}  // namespace serve
