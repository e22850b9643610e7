// Arbitrary bytes from a peer on the sysop console's socket, door side. The
// door must neither crash nor hold on to more than a bounded amount of what
// the peer sends, and must be free for the next peer once this one leaves.
//
// The first byte chooses: bit 0 a valid attach first (so the rest reaches
// the attached sysop's side), bit 1 the screen changes between reads, bits
// 4-7 how many bytes the peer writes at a time (1 to 16, times 7).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console/console_protocol.h"
#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/text/session_title.h"

namespace {

using namespace host::attach;

uint8_t screen[SCREEN_BYTES];
host::CursorState cursor{1, 2, 6, 7, true};
void frame_source(const uint8_t** cells, host::CursorState* c) {
  *cells = screen;
  *c = cursor;
}

std::string socket_path;

host::Console* open_console() {
  char dir[] = "/tmp/fuzz-console-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  socket_path = std::string(dir) + "/node.sock";
  std::string error;
  host::Console* c = host::open_socket_console(socket_path.c_str(), &error);
  if (c == nullptr) std::abort();
  host::set_frame_source(frame_source);
  host::set_session_title("Node 1: Fuzz Caller");
  std::atexit([] {
    std::string dir = socket_path.substr(0, socket_path.rfind('/'));
    unlink(socket_path.c_str());
    rmdir(dir.c_str());
  });
  return c;
}

int connect_peer() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

// What the door sends is read and thrown away; true once it has hung up.
bool drain(int fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EINTR;
  }
}

void turn(host::Console* c, bool change_screen, uint8_t seed) {
  if (change_screen) {
    screen[(seed * 37) % SCREEN_BYTES] ^= seed;
    c->present(screen, cursor);
  }
  uint16_t key;
  for (int i = 0; i < 20 && c->read_key(&key); ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::Console* console = open_console();
  if (size == 0) return 0;
  uint8_t options = data[0];
  size_t step = size_t((options >> 4) + 1) * 7;

  int fd = connect_peer();
  if (options & 1) {
    uint8_t hello[2] = {PROTOCOL_VERSION, PURPOSE_ATTACH};
    std::string bytes = encode(MSG_HELLO, hello, sizeof hello);
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) std::abort();
  }
  bool gone = false;
  size_t at = 1;
  for (int round = 0; at < size && !gone && round < 100000; ++round) {
    size_t n = std::min(step, size - at);
    ssize_t sent = send(fd, data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) at += size_t(sent);
    else if (sent < 0 && errno != EAGAIN) gone = true;
    turn(console, options & 2, uint8_t(round));
    gone = gone || drain(fd);
  }
  // The peer leaves; the door must notice and free the node.
  shutdown(fd, SHUT_WR);
  for (int round = 0; !gone && round < 1000; ++round) {
    turn(console, false, 0);
    gone = drain(fd);
    if (!gone) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 1);
    }
  }
  close(fd);
  if (!gone) std::abort();  // still held after the peer left
  return 0;
}
