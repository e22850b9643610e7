// The other end of the console socket: `tomehall --attach PATH` draws a
// running door's screen on this terminal, through the same console as the
// door's own terminal would, and sends the terminal's keys as the local
// keyboard's; Ctrl-] detaches. `tomehall --list DIR` asks each console
// socket in a directory who is on its node.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/console/console_attach.h"
#include "host/console/console_protocol.h"
#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/fd_io.h"
#include "host/os/file_kind.h"
#include "host/os/report.h"
#include "host/os/signals.h"
#include "host/text/cp437.h"

namespace host {
namespace {

using namespace attach;

// How long a door has to answer, from the connection on: a door that does
// not take connections (its queue full, its console given to a program) is
// said to be so, never waited for.
constexpr int ANSWER_TIMEOUT_MS = 5000;
constexpr int LIST_TIMEOUT_MS = 1000;
constexpr const char* NO_ANSWER = "the door does not answer";

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What is left of a deadline, 0 at the least.
int left_ms(int64_t deadline_ms) {
  int64_t left = deadline_ms - now_ms();
  return left > 0 ? int(left) : 0;
}

// Columns of UTF-8 text of one-column characters.
size_t shown_width_of(const std::string& utf8) {
  size_t n = 0;
  for (char c : utf8) n += (uint8_t(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The columns of the terminal on fd, 80 when it is none.
size_t line_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

// A connection to the socket at path by the deadline; -1 with *error and
// *cause (the errno, or 0) when there is none.
int connect_to(const char* path, int64_t deadline_ms, std::string* error, int* cause) {
  *cause = 0;
  sockaddr_un address;
  if (!socket_address(path, &address, error)) return -1;
  // A file of another kind refuses a connection as an ended door's socket
  // does; say which it is.
  if (FileKind kind = file_kind_of(path); kind != FileKind::missing && kind != FileKind::socket) {
    *error = std::string("it is ") + file_kind_name(kind) + ", not a door's socket";
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *cause = errno;
    *error = std::strerror(errno);
    return -1;
  }
  // A door's full queue holds a connection until there is room: for no
  // longer than the deadline (EAGAIN then).
  int wait = std::max(left_ms(deadline_ms), 1);
  timeval limit{.tv_sec = wait / 1000, .tv_usec = (wait % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR && left_ms(deadline_ms) > 0);
  if (connected != 0) {
    *cause = errno;
    *error = errno == ECONNREFUSED                   ? "no door is running there"
             : errno == EAGAIN || errno == EINPROGRESS ? NO_ANSWER
                                                       : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_message(int fd, uint8_t kind, const std::string& body) {
  std::string bytes = encode(kind, body);
  return send_fully(fd, bytes.data(), bytes.size());
}

// Reads until a whole message has come, or the deadline has passed.
bool read_message(int fd, MessageReader* reader, Message* m, int64_t deadline_ms) {
  for (;;) {
    auto r = reader->next(m);
    if (r == MessageReader::Result::message) return true;
    if (r == MessageReader::Result::malformed || reader->room() == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, left_ms(deadline_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return false;
    ssize_t n = ::recv(fd, reader->space(), reader->room(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reader->commit(size_t(n));
  }
}

std::string text_of(const Message& m, size_t skip) {
  return m.length > skip ? std::string(reinterpret_cast<const char*>(m.body) + skip, m.length - skip) : std::string();
}

// The terminal this process runs in, for the door's programs to use.
int own_terminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && isatty(STDIN_FILENO)) fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  return fd;
}

// While a program of the door has the terminal, its interrupt keys are the
// program's, as system() has it; they must not end the attachment.
class QuietKeys {
 public:
  void start() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &ignore, &saved_[i]);
    on_ = true;
  }
  void stop() {
    if (!on_) return;
    for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &saved_[i], nullptr);
    on_ = false;
  }

 private:
  static constexpr int SIGNALS[] = {SIGINT, SIGQUIT, SIGTSTP};
  struct sigaction saved_[std::size(SIGNALS)] {};
  bool on_ = false;
};

// The screen as the door last sent it.
struct Screen {
  uint8_t cells[SCREEN_BYTES];
  CursorState cursor{0, 0, 6, 7, false};
  Screen() {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
  }

  // False when the message does not fit the screen.
  bool apply_cells(const Message& m) {
    if (m.length < 2 || (m.length - 2) % 2 != 0) return false;
    size_t first = get_u16(m.body), count = (m.length - 2) / 2;
    if (first + count > size_t(SCREEN_CELLS)) return false;
    std::memcpy(cells + 2 * first, m.body + 2, count * 2);
    return true;
  }

  bool apply_cursor(const Message& m) {
    return decode_cursor(m, &cursor);
  }
};

enum class Ending { detached, door_ended, broken };

Ending run_attached(int fd, Console* tty, MessageReader* reader) {
  auto screen = std::make_unique<Screen>();
  QuietKeys quiet;
  bool suspended = false;
  bool changed = true;
  for (;;) {
    if (changed && !suspended) tty->present(screen->cells, screen->cursor);
    changed = false;

    pollfd p[3] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = 1;
    if (int k = tty->key_fd(); k >= 0 && !suspended) p[count++].fd = k;
    if (int e = end_signal_fd(); e >= 0) p[count++].fd = e;
    if (::poll(p, nfds_t(count), 1000) < 0 && errno != EINTR) return Ending::broken;
    // A terminal that closed, a hang-up or a signal to end: the sysop has gone.
    if (end_requested() || tty->terminal_gone()) {
      quiet.stop();
      return Ending::detached;
    }

    uint16_t key = 0;
    while (!suspended && tty->read_key(&key)) {
      if (key == DETACH_KEY) return Ending::detached;
      std::string body;
      put_u16(&body, key);
      if (!send_message(fd, MSG_KEY, body)) return Ending::door_ended;
    }

    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t n = ::recv(fd, reader->space(), reader->room(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      quiet.stop();
      return Ending::door_ended;
    }
    reader->commit(size_t(n));
    Message m;
    MessageReader::Result r;
    while ((r = reader->next(&m)) == MessageReader::Result::message) {
      switch (m.kind) {
        case MSG_CELLS:
          if (!screen->apply_cells(m)) return Ending::broken;
          changed = true;
          break;
        case MSG_CURSOR:
          if (!screen->apply_cursor(m)) return Ending::broken;
          changed = true;
          break;
        case MSG_TONE:
          if (m.length == 4 && !suspended) tty->tone(int(get_u16(m.body)), int(get_u16(m.body + 2)));
          break;
        case MSG_SUSPEND:
          if (!suspended) {
            tty->present(screen->cells, screen->cursor);
            quiet.start();
            suspended = tty->suspend();
          }
          if (!send_message(fd, MSG_SUSPENDED, std::string())) return Ending::door_ended;
          break;
        case MSG_RESUME:
          if (suspended) {
            tty->resume();
            quiet.stop();
            suspended = false;
            changed = true;
          }
          break;
        default:  // a later door's news, which this terminal does not need
          break;
      }
    }
    if (r == MessageReader::Result::malformed) return Ending::broken;
  }
}

}  // namespace

int attach_console(const char* path) {
  std::string why;
  int cause = 0;
  int64_t deadline = now_ms() + ANSWER_TIMEOUT_MS;
  int fd = connect_to(path, deadline, &why, &cause);
  if (fd < 0) {
    host::report("cannot attach to %s: %s", path, why.c_str());
    return 1;
  }
  int terminal = own_terminal();
  if (terminal < 0) {
    host::report("--attach needs a terminal");
    ::close(fd);
    return 1;
  }
  bool said = send_hello(fd, PURPOSE_ATTACH, terminal);
  ::close(terminal);  // the door holds its own copy now
  auto reader = std::make_unique<MessageReader>(TERMINAL_MAX_BODY);
  Message m;
  if (!said || !read_message(fd, reader.get(), &m, deadline)) {
    host::report("cannot attach to %s: %s", path, NO_ANSWER);
    ::close(fd);
    return 1;
  }
  if (m.kind == MSG_REFUSED) {
    // The answer is the socket's to choose: shown, never obeyed by the terminal.
    host::report("cannot attach to %s: %s", path, visible_text(text_of(m, 0), line_width(STDERR_FILENO)).c_str());
    ::close(fd);
    return 1;
  }
  if (m.kind != MSG_WELCOME || m.length < 1 || m.body[0] != PROTOCOL_VERSION) {
    host::report("cannot attach to %s: the door speaks another protocol", path);
    ::close(fd);
    return 1;
  }

  // Attached, keys wait for the door as they always have.
  timeval no_limit{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &no_limit, sizeof no_limit);
  std::unique_ptr<Console> tty(open_tty_console(nullptr, false, &why));
  if (!tty) {
    host::report("cannot attach to %s%s", path, why.c_str());
    ::close(fd);
    return 1;
  }
  Ending ending = run_attached(fd, tty.get(), reader.get());
  tty->restore();
  ::close(fd);
  switch (ending) {
    case Ending::detached:
      host::report("detached from %s", path);
      return 0;
    case Ending::door_ended:
      host::report("the door on %s has ended", path);
      return 0;
    case Ending::broken:
      break;
  }
  host::report("the door on %s sent what this program does not understand", path);
  return 1;
}

int list_consoles(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) {
    host::report("cannot list %s: %s", dir, std::strerror(errno));
    return 1;
  }
  std::vector<std::string> paths;
  int unseen = 0;  // names whose kind could not be looked at
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = std::string(dir) + (std::strlen(dir) > 0 && dir[std::strlen(dir) - 1] == '/' ? "" : "/") + e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == EACCES) unseen = EACCES;
      continue;
    }
    if (S_ISSOCK(st.st_mode)) paths.push_back(path);
  }
  ::closedir(d);
  if (unseen != 0) {
    host::report("cannot list %s: %s", dir, std::strerror(unseen));
    return 1;
  }
  std::sort(paths.begin(), paths.end());

  // Names and answers come from whoever put a socket there: each line is
  // shown, never obeyed by the terminal, and cut to the terminal's width.
  size_t width = line_width(STDOUT_FILENO);
  int listed = 0;
  for (const std::string& path : paths) {
    std::string why;
    int cause = 0;
    // Each node has a second to answer, from the connection on.
    int64_t deadline = now_ms() + LIST_TIMEOUT_MS;
    int fd = connect_to(path.c_str(), deadline, &why, &cause);
    std::string shown_path = visible_text(path, width);
    const std::string no_answer = "(no answer: busy, or a program has its console)";
    if (fd < 0) {
      // Left behind by a door that has ended, or one this user may not ask.
      if (cause == EACCES) std::printf("%s  (cannot ask: %s)\n", shown_path.c_str(), why.c_str());
      if (cause == EAGAIN || cause == EINPROGRESS) std::printf("%s  %s\n", shown_path.c_str(), no_answer.c_str());
      listed += cause == EACCES || cause == EAGAIN || cause == EINPROGRESS ? 1 : 0;
      continue;
    }
    ++listed;
    MessageReader reader(TERMINAL_MAX_BODY);
    Message m;
    std::string who = no_answer;
    if (send_hello(fd, PURPOSE_QUERY, -1) && read_message(fd, &reader, &m, deadline) && m.kind == MSG_NODE)
      who = m.length > 1 ? text_of(m, 1) : "(starting)";
    // "Node 1: Ada Caller\0UTF-8 80x25 XTERM" lists as "Node 1: Ada Caller (UTF-8 80x25 XTERM)".
    if (size_t nul = who.find('\0'); nul != std::string::npos)
      who = who.substr(0, nul) + " (" + who.substr(nul + 1) + ")";
    size_t used = std::min(width, shown_width_of(shown_path) + 2);
    std::printf("%s  %s\n", shown_path.c_str(), visible_text(who, std::max<size_t>(width - used, 10)).c_str());
    ::close(fd);
  }
  if (listed == 0) std::printf("No door is running in %s: no node's console socket answers there.\n",
                               visible_text(dir, width).c_str());
  return 0;
}

int console_command(int argc, char** argv) {
  bool attach = argc >= 2 && std::strcmp(argv[1], "--attach") == 0;
  if (!attach && !(argc >= 2 && std::strcmp(argv[1], "--list") == 0)) return -1;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tomehall --attach SOCKET   (Ctrl-] detaches)\n"
                         "       tomehall --list DIRECTORY\n");
    return 1;
  }
  return attach ? attach_console(argv[2]) : list_consoles(argv[2]);
}

}  // namespace host
