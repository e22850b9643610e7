// tomehall node: the launcher of one connection. It takes the first free node
// by its lock, negotiates telnet with the caller as a board does, writes the
// node's drop file naming descriptor 0 and becomes the door (exec), which
// holds the lock until it ends, however it ends. Nothing from outside (the
// environment, the peer) chooses a program or a path: the door is this
// program, and every path comes from the command line.
#include "node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/board_node.h"
#include "host/line/line_setting.h"
#include "host/line/telnet.h"
#include "host/os/fd_io.h"
#include "host/os/report.h"
#include "host/text/caller_terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* NODE_USAGE =
    "Usage: tomehall node [--nodes DIR] [--node-count N] [--drop door32|door]\n"
    "                     [--bbs NAME] [--name NAME] [--alias NAME] [--security N]\n"
    "                     [--minutes N] [--ascii] [--charset detect|utf8|cp437]\n"
    "                     CONFIG-FILE\n";

constexpr const char* NODE_HELP =
    "\n"
    "A board's launcher for the connection on standard input and output: takes\n"
    "the first free node under DIR (nodes beside CONFIG-FILE when unset; 4 nodes\n"
    "unless --node-count), negotiates telnet with the caller, writes the node's\n"
    "DOOR32.SYS (or DOOR.SYS with --drop door) and becomes the door there.\n"
    "Every node busy: the caller is told so, and it ends with 0.\n"
    "See tomehall(1), NODE PER CONNECTION.\n";

// What the caller reads when every node is taken.
constexpr const char* BUSY_LINE = "All nodes are busy; please call again soon.\r\n";
// A caller who hangs up before the door starts ends the launcher as a lost
// carrier ends the door.
constexpr int CARRIER_LOST = 157;
// A caller's client has this long to answer the opening negotiation.
constexpr int NEGOTIATE_MS = 2000;
// A caller turned away has this long to read why before the line drops.
constexpr int FAREWELL_MS = 2000;
constexpr int NODE_COUNT_MAX = 4096;
constexpr size_t NAME_MAX_CHARS = 30, BBS_MAX_CHARS = 60;

enum class DropKind { door32_sys, door_sys };

struct NodeOptions {
  std::string config;  // the door's configuration file
  std::string nodes;   // "": nodes/ in the configuration's folder
  int node_count = 4;
  DropKind drop = DropKind::door32_sys;
  std::string bbs;  // "": the configuration's line 2
  std::string name = "Guest", alias;
  int security = 10;
  int minutes = 60;
  bool ascii = false;
  host::Charset charset = host::Charset::detect;
};

// What the caller's client told in the negotiation.
struct Told {
  int columns = 0, rows = 0;
  std::string type;
};

// A name a drop file may hold on a line of its own: printable, trimmed.
bool plain_text(const std::string& text, size_t most) {
  if (text.empty() || text.size() > most || text.front() == ' ' || text.back() == ' ') return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 127) return false;
  return true;
}

bool whole_number(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
  *value = int(v);
  return true;
}

// A text option's value: printable, trimmed, no more than `most` characters.
template <std::string NodeOptions::*field, size_t most>
bool take_text(NodeOptions* o, const char* v, std::string* why) {
  *why = "printable text of up to " + std::to_string(most) + " characters";
  o->*field = v;
  return plain_text(o->*field, most);
}

// A number option's value, from low to high.
template <int NodeOptions::*field, int low, int high>
bool take_number(NodeOptions* o, const char* v, std::string* why) {
  *why = "a number from " + std::to_string(low) + " to " + std::to_string(high);
  return whole_number(v, low, high, &(o->*field));
}

// One option that takes a value: false with the reason when the value is none of its.
struct ValueOption {
  const char* name;
  bool (*take)(NodeOptions* o, const char* value, std::string* why);
};

constexpr ValueOption VALUE_OPTIONS[] = {
    {.name = "--nodes",
     .take = [](NodeOptions* o, const char* v, std::string* why) {
       *why = "a folder";
       o->nodes = v;
       return *v != '\0';
     }},
    {.name = "--node-count", .take = take_number<&NodeOptions::node_count, 1, NODE_COUNT_MAX>},
    {.name = "--drop",
     .take = [](NodeOptions* o, const char* v, std::string* why) {
       *why = "door32 or door";
       if (std::strcmp(v, "door32") == 0) o->drop = DropKind::door32_sys;
       else if (std::strcmp(v, "door") == 0) o->drop = DropKind::door_sys;
       else return false;
       return true;
     }},
    {.name = "--bbs", .take = take_text<&NodeOptions::bbs, BBS_MAX_CHARS>},
    {.name = "--name", .take = take_text<&NodeOptions::name, NAME_MAX_CHARS>},
    {.name = "--alias", .take = take_text<&NodeOptions::alias, NAME_MAX_CHARS>},
    {.name = "--security", .take = take_number<&NodeOptions::security, 0, 32767>},
    {.name = "--minutes", .take = take_number<&NodeOptions::minutes, 1, 32767>},
    {.name = "--charset",
     .take = [](NodeOptions* o, const char* v, std::string* why) {
       *why = "detect, utf8 or cp437";
       return host::charset_named(v, &o->charset);
     }},
};

// False with the message said when the command line is no launcher's.
bool read_options(int argc, char** argv, NodeOptions* o) {
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (argc == 3 && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
      std::fputs(NODE_USAGE, stdout);
      std::fputs(NODE_HELP, stdout);
      std::exit(0);
    }
    if (std::strcmp(a, "--ascii") == 0) {
      o->ascii = true;
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& v : VALUE_OPTIONS)
      if (std::strcmp(a, v.name) == 0) option = &v;
    if (option) {
      std::string why;
      if (i + 1 >= argc) {
        host::report("%s needs a value", a);
        std::fputs(NODE_USAGE, stderr);
        return false;
      }
      if (!option->take(o, argv[++i], &why)) {
        host::report("%s %s: not %s", a, argv[i], why.c_str());
        return false;
      }
      continue;
    }
    if (a[0] == '-' || !o->config.empty()) {
      host::report("%s is not an option of tomehall node", a);
      std::fputs(NODE_USAGE, stderr);
      return false;
    }
    o->config = a;
  }
  if (o->config.empty()) {
    host::report("no configuration file named");
    std::fputs(NODE_USAGE, stderr);
    return false;
  }
  if (o->alias.empty()) o->alias = o->name;
  return true;
}

// The board's name as the door's configuration gives it on line 2, its
// control characters (a CR ending included) left out. Read through stdio:
// the C++ streams would bring the runtime's locales into every door, some
// 24 kB of relocated tables in each one's private memory.
bool read_bbs_name(const std::string& config, std::string* name) {
  FILE* in = std::fopen(config.c_str(), "re");
  if (!in) return false;
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') {
  }
  if (c == EOF || (c = std::getc(in)) == EOF) {
    std::fclose(in);
    return false;
  }
  name->clear();
  for (; c != EOF && c != '\n'; c = std::getc(in))
    if (name->size() < BBS_MAX_CHARS && c >= ' ' && c != 127) *name += char(c);
  std::fclose(in);
  return true;
}

// The caller's address: the socket's peer, else what the socket service
// said (REMOTE_ADDR and REMOTE_PORT) when it reads as an address; "" none.
std::string caller_address() {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(0, reinterpret_cast<sockaddr*>(&a), &len) == 0 && (a.ss_family == AF_INET || a.ss_family == AF_INET6))
    return host::socket_address_text(reinterpret_cast<sockaddr*>(&a), len);
  const char* host = std::getenv("REMOTE_ADDR");
  const char* port = std::getenv("REMOTE_PORT");
  int port_number = 0;
  if (!host || !port || !whole_number(port, 1, 65535, &port_number)) return "";
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(uint16_t(port_number));
    return host::socket_address_text(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  }
  if (::inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(uint16_t(port_number));
    return host::socket_address_text(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  }
  return "";
}

// The address without its port, as a drop file's "calling from" shows it.
std::string address_host(const std::string& address) {
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

std::string caller_words(const std::string& address) {
  return address.empty() ? "a caller at an unknown address" : "the caller at " + address;
}

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms < 0 ? 0 : int(ms);
}

// The first node whose lock is free, its lock held on *lock_fd; 0 when every
// node is taken.
int take_node(const std::string& nodes, int node_count, int* lock_fd) {
  for (int n = 1; n <= node_count; ++n) {
    bool held = false;
    *lock_fd = host::take_node_lock(nodes + "/" + std::to_string(n) + ".lock", &held);
    if (*lock_fd >= 0) return n;
  }
  return 0;
}

// The caller reads why, and the line drops once the caller has read it (or
// the wait is over): what the caller sent is read and not kept, so the end
// is a close and not a reset that could lose the line.
void turn_away() {
  host::write_fully(1, BUSY_LINE, std::strlen(BUSY_LINE));
  ::shutdown(1, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::milliseconds(FAREWELL_MS);
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char buf[1024];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Telnet's opening as the door server's: echo, suppress go-ahead, binary
// both ways, the window size and the terminal type, answered within the
// wait. The answers are read up to the caller's first key, which and all
// after it stay in the connection for the door: the door starts then with
// what the caller has told so far (its own codec takes later tellings).
// False when the caller has gone.
bool negotiate(Told* told) {
  host::TelnetCodec codec;
  std::vector<uint8_t> to_peer;
  codec.start(to_peer, true);
  if (!host::write_fully(1, to_peer.data(), to_peer.size())) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(NEGOTIATE_MS);
  while (!codec.settled()) {
    int ms = ms_until(deadline);
    if (ms == 0) break;
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t buf[1024];
    ssize_t n = ::recv(0, buf, sizeof buf, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bool typed = false;
    to_peer.clear();
    size_t taken = codec.decode_answers(buf, size_t(n), to_peer, &typed);
    if (taken > 0 && ::recv(0, buf, taken, 0) != ssize_t(taken)) return false;
    if (!host::write_fully(1, to_peer.data(), to_peer.size())) return false;
    if (typed) break;
  }
  told->columns = codec.window_columns();
  told->rows = codec.window_rows();
  told->type = codec.terminal_type();
  return true;
}

bool told_size(const Told& told) { return host::told_size_fits(told.columns, told.rows); }

// DOOR32.SYS names descriptor 0, the connection the door is started on.
std::string door32_text(const NodeOptions& o, bool ansi, int node) {
  return host::door32_sys_text({.handle = 0,
                                .bbs = o.bbs,
                                .name = o.name,
                                .alias = o.alias,
                                .security = o.security,
                                .minutes = o.minutes,
                                .ansi = ansi,
                                .node = node});
}

// DOOR.SYS's 52 lines; every line a board reads as a word has one. The
// caller's address stands where the caller calls from.
std::string door_sys_text(const NodeOptions& o, bool ansi, int node, int rows, const std::string& from) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time_now[8];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(time_now, sizeof time_now, "%H:%M", &local);
  std::string minutes = std::to_string(o.minutes);
  return host::dos_lines({
      "COM1:", "38400", "8", std::to_string(node), "38400", "Y", "N", "N", "N",  // 1-9
      o.name, from, "", "", "",                                                // 10-14: name, from, phones, password
      std::to_string(o.security), "1", date, std::to_string(o.minutes * 60), minutes,  // 15-19
      ansi ? "GR" : "NG", std::to_string(rows), "N", "1", "1", "12/31/99", "1", "Z",    // 20-27
      "0", "0", "0", "9999", "01/01/70", "C:\\", "C:\\", "Sysop", o.alias,             // 28-36
      "00:00", "Y", "N", "Y", "14", "0", date, time_now, time_now, "9999", "0",        // 37-47
      "0", "0", "", "0", "0",                                                          // 48-52
  });
}

// The door's line: descriptor 0 with telnet, and what the negotiation and the
// socket told.
std::string line_setting(const NodeOptions& o, const Told& told, const std::string& address) {
  return host::handed_line_setting({.fd = 0,
                                    .telnet = true,
                                    .charset = o.charset,
                                    .columns = told.columns,
                                    .rows = told.rows,
                                    .type = told.type,
                                    .peer = address});
}

}  // namespace

int node_command(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "node") != 0) return -1;
  host::set_report_name("tomehall node");
  NodeOptions o;
  if (!read_options(argc, argv, &o)) return 1;
  // A caller's connection, never the sysop's terminal: the launcher would
  // negotiate telnet with a person at a shell.
  if (::isatty(0)) {
    host::report("standard input is a terminal: tomehall node serves the connection a board hands it");
    std::fputs(NODE_USAGE, stderr);
    return 1;
  }
  std::error_code ec;
  fs::path config = fs::absolute(o.config, ec);
  std::string bbs;
  if (ec || !fs::is_regular_file(config, ec) || !read_bbs_name(config.string(), &bbs)) {
    host::report("cannot read the door's configuration %s", o.config.c_str());
    return 1;
  }
  if (o.bbs.empty()) o.bbs = bbs;
  fs::path board = config.parent_path();
  std::string nodes = (o.nodes.empty() ? board / "nodes" : fs::absolute(o.nodes, ec)).lexically_normal().string();
  if (!nodes.empty() && nodes.back() == '/' && nodes.size() > 1) nodes.pop_back();
  fs::create_directories(nodes, ec);
  if (ec || ::access(nodes.c_str(), W_OK) != 0) {
    host::report("the nodes folder %s cannot be made or written: %s", nodes.c_str(),
                 ec ? ec.message().c_str() : std::strerror(errno));
    return 1;
  }

  std::string address = caller_address();
  // A caller gone is a failed write here, not a signal; the door gets the
  // default back.
  ::signal(SIGPIPE, SIG_IGN);
  int lock_fd = -1;
  int node = take_node(nodes, o.node_count, &lock_fd);
  if (node == 0) {
    host::report("all %d nodes are busy: %s was turned away", o.node_count, caller_words(address).c_str());
    turn_away();
    return 0;
  }
  Told told;
  if (!negotiate(&told)) {
    host::report("%s left before the door started", caller_words(address).c_str());
    return CARRIER_LOST;
  }
  bool ansi = !o.ascii && host::terminal_type_speaks_ansi(told.type);

  std::string folder = nodes + "/" + std::to_string(node);
  fs::create_directory(folder, ec);
  std::string drop = folder + (o.drop == DropKind::door32_sys ? "/DOOR32.SYS" : "/DOOR.SYS");
  std::string text = o.drop == DropKind::door32_sys
                         ? door32_text(o, ansi, node)
                         : door_sys_text(o, ansi, node, told_size(told) ? told.rows : 24, address_host(address));
  std::string why;
  if (!host::write_node_file(drop, text, &why)) {
    host::report("cannot write %s: %s", drop.c_str(), why.c_str());
    return 1;
  }

  // The door's environment: its line and console are the node's, whatever
  // the launcher was given.
  host::DoorEnvironment env(line_setting(o, told, address),
                            "socket:" + nodes + "/" + std::to_string(node) + ".sock");

  host::report("node %d for %s (%s)", node, caller_words(address).c_str(), o.name.c_str());
  // The lock goes with the process into the door, which holds it to its end.
  ::fcntl(lock_fd, F_SETFD, 0);
  ::signal(SIGPIPE, SIG_DFL);
  if (::chdir(board.c_str()) != 0) {
    host::report("cannot enter %s: %s", board.c_str(), std::strerror(errno));
    return 1;
  }
  std::string config_path = config.string();
  char door_name[] = "tomehall";
  std::vector<char*> door_argv = {door_name, config_path.data(), drop.data(), nullptr};
  ::execve("/proc/self/exe", door_argv.data(), env.envp());
  host::report("cannot start the door: %s", std::strerror(errno));
  return 1;
}
