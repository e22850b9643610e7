// Taking a node, writing its drop file and starting the door on it.
#include "serve/nodes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/board_node.h"

namespace serve {
namespace {

// The connection and the node's lock sit at these in the door.
constexpr int LINE_FD = 3, LOCK_FD = 4;
constexpr size_t NAME_MAX_CHARS = 30;

}  // namespace

std::string plain_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < ' ' || u == 127 || u == '"' || u == '\\') continue;
    if (out.size() >= NAME_MAX_CHARS) break;
    out += c;
  }
  size_t first = out.find_first_not_of(' '), last = out.find_last_not_of(' ');
  return first == std::string::npos ? "" : out.substr(first, last - first + 1);
}

std::string door32_text(const NodeCaller& caller, int handle, int node) {
  return host::door32_sys_text({.handle = handle,
                                .bbs = caller.bbs,
                                .name = caller.name,
                                .alias = caller.name,
                                .minutes = caller.minutes,
                                .ansi = caller.ansi,
                                .node = node});
}

Nodes::Nodes(const ServeConfig& config, std::string program)
    : config_(config), program_(std::move(program)), slots_(size_t(config.node_count)) {}

Nodes::~Nodes() {
  for (Slot& s : slots_)
    if (s.lock_fd >= 0) ::close(s.lock_fd);
}

std::string Nodes::path(int number, const char* what) const {
  return config_.nodes_dir + "/" + std::to_string(number) + what;
}

bool Nodes::prepare(std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(config_.nodes_dir, ec);
  if (ec || ::access(config_.nodes_dir.c_str(), W_OK) != 0) {
    *error = "the nodes folder " + config_.nodes_dir + " cannot be made or written: " +
             (ec ? ec.message() : std::string(std::strerror(errno)));
    return false;
  }
  // The nodes an earlier server left running, once: a board's caller counts
  // them, and no other free node, rather than trying every lock each time.
  for (int n = 1; n <= config_.node_count; ++n) {
    int fd = ::open(path(n, ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    slots_[size_t(n - 1)].foreign = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
  }
  return true;
}

std::string Nodes::foreign_bbs(int number) const {
  std::ifstream in(path(number, "/DOOR32.SYS"));
  std::string line;
  for (int i = 0; i < 4 && std::getline(in, line); ++i) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Nodes::take(const std::string& board, int quota, bool* over_quota) {
  *over_quota = false;
  int held = 0;
  const Board* b = board.empty() ? nullptr : config_.board(board);
  int free_node = 0;
  for (int n = 1; n <= config_.node_count; ++n) {
    // A public caller needs one free node; a board's caller a count too.
    if (free_node && !b) break;
    Slot& s = slots_[size_t(n - 1)];
    if (s.pid > 0) {
      if (!board.empty() && s.caller.board == board) ++held;
      continue;
    }
    // Past the free node, only the nodes an earlier server left count.
    if (free_node && !s.foreign) continue;
    bool locked = false;
    int fd = host::take_node_lock(path(n, ".lock"), &locked);
    if (fd >= 0) {
      s.foreign = false;
      if (free_node) {
        ::close(fd);
      } else {
        free_node = n;
        s.lock_fd = fd;
      }
      continue;
    }
    if (!locked) continue;
    s.foreign = true;
    // A node an earlier server started, still running: its board counts.
    if (b && foreign_bbs(n) == b->name) ++held;
  }
  if (b && held >= quota) {
    *over_quota = true;
    if (free_node) {
      Slot& s = slots_[size_t(free_node - 1)];
      ::close(s.lock_fd);
      s.lock_fd = -1;
    }
    return 0;
  }
  return free_node;
}

pid_t Nodes::start(int number, int fd, const NodeCaller& caller, const NodeLine& line, std::string* error) {
  Slot& s = slots_[size_t(number - 1)];
  auto give_back = [&](const std::string& why) {
    *error = why;
    ::close(s.lock_fd);
    s.lock_fd = -1;
    return pid_t(-1);
  };
  std::error_code ec;
  std::string folder = path(number, "");
  std::filesystem::create_directories(folder, ec);
  std::string drop = folder + "/DOOR32.SYS";
  std::string why;
  if (!host::write_node_file(drop, door32_text(caller, LINE_FD, number), &why))
    return give_back("cannot write " + drop + ": " + why);

  // Everything the child needs is made before the fork: what the caller
  // told, where the door may take it, and the caller's own address for the
  // trace (a balancer's header's if one came).
  host::DoorEnvironment env(host::handed_line_setting({.fd = LINE_FD,
                                                       .telnet = line.telnet,
                                                       .web_page = line.web_page,
                                                       .charset = line.charset,
                                                       .columns = line.columns,
                                                       .rows = line.rows,
                                                       .type = line.type,
                                                       .peer = caller.address}),
                            "socket:" + path(number, ".sock"));
  std::string door_config = config_.door_config;
  std::vector<char*> argv = {program_.data(), door_config.data(), drop.data(), nullptr};
  std::string door_dir = std::filesystem::path(door_config).parent_path().string();
  sigset_t none;
  sigemptyset(&none);

  pid_t pid = ::fork();
  if (pid < 0) return give_back(std::string("cannot start the door: ") + std::strerror(errno));
  if (pid == 0) {
    // The door's own session: the server's terminal and its signals are not
    // the node's, and the whole group can be ended at once.
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int line_fd = ::fcntl(fd, F_DUPFD, 10), lock_fd = ::fcntl(s.lock_fd, F_DUPFD, 10);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (line_fd < 0 || lock_fd < 0 || null_fd < 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(line_fd, LINE_FD);
    ::dup2(lock_fd, LOCK_FD);
    ::syscall(SYS_close_range, LOCK_FD + 1, ~0U, 0);
    // A board hands its door a socket that blocks.
    ::fcntl(LINE_FD, F_SETFL, ::fcntl(LINE_FD, F_GETFL) & ~O_NONBLOCK);
    if (::chdir(door_dir.c_str()) != 0) ::_exit(127);
    ::execve(program_.c_str(), argv.data(), env.envp());
    ::_exit(127);
  }
  ::close(s.lock_fd);
  s.lock_fd = -1;
  s.pid = pid;
  s.caller = caller;
  s.since = Clock::now();
  return pid;
}

int Nodes::ended(pid_t pid, NodeCaller* caller, Clock::time_point* since) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.pid != pid) continue;
    // A program the door left behind in its group ends with it, and the
    // console socket of a door that could not remove it goes.
    ::kill(-pid, SIGKILL);
    ::unlink(path(int(i + 1), ".sock").c_str());
    *caller = s.caller;
    *since = s.since;
    s = Slot{};
    return int(i + 1);
  }
  return 0;
}

void Nodes::hang_up_all(int signal_number) {
  for (const Slot& s : slots_)
    if (s.pid > 0) ::kill(-s.pid, signal_number);
}

int Nodes::running() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.pid > 0;
  return n;
}

}  // namespace serve
