// Whole writes to a descriptor, for what must arrive entire or not at all:
// a terminal's restore sequence, a console message, a scripted screen.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace host {

// Writes all of buf with write(2), again after a signal; false on any other
// error. Calls nothing but write(2), so a signal handler may use it.
bool write_fully(int fd, const void* buf, size_t n);
// The same with send(2) on a socket, without SIGPIPE when the peer has gone.
bool send_fully(int fd, const void* buf, size_t n);
// Whether `fd` is an open descriptor of this process (and a socket, when
// `socket`); false with the reason when not.
bool descriptor_usable(int fd, bool socket, std::string* why);
// A socket's address as the log and the line settings write it, its host in
// digits: HOST:PORT, or [HOST]:PORT for IPv6; "" when it reads as none.
std::string socket_address_text(const sockaddr* address, socklen_t length);

}  // namespace host
