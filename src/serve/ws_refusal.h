// A web page turned away: its WebSocket handshake answered, then closed
// with the status word as the close reason.
#pragma once

namespace serve {

// Runs in a process of its own, on the page's connection `fd`; returns when
// the close is done or the page has gone.
void refuse_web_page(int fd, const char* status, bool try_later);

}  // namespace serve
