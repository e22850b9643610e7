// One step of many sessions: from the article menu's prompt to the protocol
// menu's, for any caller that sends text and waits for the door's (a
// session's expect, a real caller's wait_for).
#pragma once

#include <string>

namespace testing_steps {

// Waits for the article menu's " : ", chooses [D]ownload and waits for the
// protocol menu to end in `prompt`. False where the door never showed one.
template <typename Caller>
bool to_download_prompt(Caller& caller, const std::string& prompt = "or [Enter] to abort: ") {
  auto wait = [&caller](const std::string& text) {
    if constexpr (requires { caller.expect(text); }) return bool(caller.expect(text));
    else return bool(caller.wait_for(text));
  };
  if (!wait(" : ")) return false;
  caller.send("D\r");
  return wait(prompt);
}

}  // namespace testing_steps
