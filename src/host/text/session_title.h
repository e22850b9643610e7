// Who is on this node ("Node 1: Ada Caller"), as the door announced it: the
// socket console tells it to a terminal that attaches or asks, and the
// session recording takes it as its title.
#pragma once

#include <string>

namespace host {

void set_session_title(const std::string& title);
const std::string& session_title();

}  // namespace host
