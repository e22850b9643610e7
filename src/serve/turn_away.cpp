// The texts of a caller turned away.
#include "serve/turn_away.h"

namespace serve {
namespace {

// Pairs each refusal with its status word and message in a constant table, which refusal_text
// searches and refusal_lines turns into the caller's two lines.
struct Entry {
  Refusal refusal;
  RefusalText text;
};
constexpr Entry TEXTS[] = {
    {Refusal::busy, {.status = "BUSY", .message = "All nodes are busy; please call again soon."}},
    {Refusal::quota, {.status = "QUOTA", .message = "Your board's nodes here are all in use; please call again soon."}},
    {Refusal::denied, {.status = "DENIED", .message = "This board is not known here, or its key is wrong."}},
    {Refusal::disabled, {.status = "DISABLED", .message = "This door is closed for now; please call again later."}},
};

}  // namespace

const RefusalText& refusal_text(Refusal refusal) {
  for (const Entry& e : TEXTS)
    if (e.refusal == refusal) return e.text;
  // A refusal without a row gets the first one's text, so busy should stay first.
  return TEXTS[0].text;
}

std::string refusal_lines(Refusal refusal) {
  const RefusalText& t = refusal_text(refusal);
  // For busy, the second line is "STATUS: BUSY".
  return std::string(t.message) + "\r\nSTATUS: " + t.status + "\r\n";
}

}  // namespace serve
