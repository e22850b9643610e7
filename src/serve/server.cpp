// The server's loop: listeners, callers being negotiated with, and the
// doors it started. One thread; it sleeps in poll until a caller, a
// deadline or a signal (a door's end, the sysop's stop) wakes it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/line/telnet.h"
#include "host/os/fd_io.h"
#include "host/os/report.h"
#include "host/text/caller_terminal.h"
#include "serve/board_login.h"
#include "serve/ssh_caller.h"
#include "serve/nodes.h"
#include "serve/proxy_protocol.h"
#include "serve/service_manager.h"
#include "serve/status_http.h"
#include "serve/serve.h"
#include "serve/serve_config.h"
#include "serve/turn_away.h"
#include "serve/ws_refusal.h"

namespace serve {
namespace {

// A caller's client has this long to answer the opening negotiation.
constexpr int NEGOTIATE_MS = 2000;
// A board's rlogin client has this long to send its opening.
constexpr int LOGIN_MS = 10000;
// A caller turned away has this long to read why before the line drops.
constexpr int FAREWELL_MS = 2000;
// Callers not yet on a node, at most: more wait in the listener's queue.
constexpr size_t WAITING_MAX = 64;
// The listener's queue: a burst of callers waits there while the first are
// seated (the kernel holds it to net.core.somaxconn).
constexpr int BACKLOG = 4096;
// Web pages turned away at once, at most; more are closed without a word.
constexpr size_t REFUSERS_MAX = 16;
// A balancer has this long to send its PROXY header.
constexpr int PROXY_MS = 3000;
// On a stop, the doors have this long to end as on a hang-up, after the
// grace the configuration gives them to end by themselves.
constexpr int STOP_MS = 10000;

struct Caller {
  int fd = -1;
  size_t listener = 0;
  std::string address;
  Clock::time_point since, deadline;
  bool closing = false, shut = false;
  std::unique_ptr<ProxyReader> proxy;  // until a balancer's header is read
  std::unique_ptr<host::TelnetCodec> telnet;
  bool rlogin = false;
  bool web_page = false;  // ws: the door answers the page's handshake
  std::string opening;   // rlogin: what has come of it
  std::string terminal;  // the terminal type the board's client told
  std::vector<uint8_t> out;
  std::string board, name, status;
};

// The process that serves one SSH connection, as the server sees it.
struct SshHelper {
  pid_t pid = 0;
  int control = -1;
  size_t listener = 0;
  std::string address, board, name;
  std::string status = "gone";  // for the log, when it gets no node
  int node_pid = 0;             // 1 once the door was started
  Clock::time_point since;
};

std::string peer_address(const sockaddr_storage& a, socklen_t len) {
  std::string text = host::socket_address_text(reinterpret_cast<const sockaddr*>(&a), len);
  return text.empty() ? "?" : text;
}

int bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

int listen_socket(const Listener& l, int* bound, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(l.host.c_str(), l.port.c_str(), &hints, &found); rc != 0) {
    *why = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, BACKLOG) == 0) break;
    *why = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return fd;
}

// A word from outside as the log may show it: letters, digits, '-' and '_'.
std::string log_word(const std::string& word) {
  std::string out;
  for (char c : word)
    if (out.size() < 16 && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) out += c;
  return out.empty() ? "?" : out;
}

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms < 0 ? 0 : ms > 60000 ? 60000 : int(ms);
}

class Server {
 public:
  Server(const ServeConfig& config, std::string program) : config_(config), nodes_(config, std::move(program)) {}
  ~Server();
  int run();

 private:
  bool start(std::string* error);
  void open_log();
  void log(const std::string& listener, const std::string& address, const std::string& board, const std::string& name,
           int node, const std::string& exit, Clock::time_point since);
  void accept_callers(size_t index);
  void begin(Caller& c);
  void read_proxy(Caller& c);
  void start_ssh(size_t index, int fd, const std::string& address);
  void read_caller(Caller& c);
  void write_caller(Caller& c);
  void admit(Caller& c);
  void read_rlogin(Caller& c, const uint8_t* data, size_t n);
  void read_negotiation(Caller& c);
  std::optional<Refusal> seat(size_t listener, NodeCaller who, const NodeLine& line, int fd);
  void accept_ssh(size_t index);
  void read_helper(SshHelper& h);
  void helper_ended(pid_t pid);
  void turn_away(Caller& c, Refusal refusal);
  void drop(Caller& c, const std::string& status);
  void take_signals();
  void reap();
  void begin_stop(int grace_seconds);
  int stop_without_wait();
  void reload();
  bool open_listeners(const ServeConfig& fresh, std::vector<size_t>* old_to_new, std::string* error);
  void keep_stopping();
  HttpAnswer status_answer(const std::string& path) const;
  std::string board_label(const std::string& board) const;

  ServeConfig config_;  // the one in force: SIGHUP reads it again
  Nodes nodes_;
  std::vector<int> listen_fds_;
  std::vector<std::string> listener_names_;  // with the port bound
  std::vector<std::unique_ptr<Caller>> callers_;
  std::vector<SshHelper> helpers_;
  std::vector<pid_t> refusers_;  // the processes closing turned-away web pages
  std::vector<ssh_bind_struct*> ssh_binds_;  // per listener; nullptr but for ssh
  ServiceManager manager_;
  StatusServer status_;
  Metrics metrics_;
  int signal_fd_ = -1;
  int log_fd_ = STDOUT_FILENO;
  sigset_t old_mask_{};
  bool stopping_ = false;       // a stop was asked for
  bool stop_begun_ = false;     // no caller is taken any more
  bool hung_up_ = false, killed_ = false;
  bool reloaded_ = false;       // the listeners changed since the poll
  Clock::time_point stop_at_;   // the grace's end, then the hang-up's
};

Server::~Server() {
  for (int fd : listen_fds_)
    if (fd >= 0) ::close(fd);
  for (auto& c : callers_) ::close(c->fd);
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (log_fd_ != STDOUT_FILENO) ::close(log_fd_);
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void Server::open_log() {
  if (config_.log_file.empty()) return;
  int fd = ::open(config_.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    host::report("cannot open the log %s: %s", config_.log_file.c_str(), std::strerror(errno));
    return;
  }
  if (log_fd_ != STDOUT_FILENO) ::close(log_fd_);
  log_fd_ = fd;
}

bool Server::start(std::string* error) {
  if (!nodes_.prepare(error)) return false;
  open_log();
  for (const Listener& l : config_.listeners) {
    int bound = 0;
    std::string why;
    // A socket systemd listens on for this listener, else one of its own.
    int fd = l.socket_name.empty() ? -1 : manager_.take_socket(l.socket_name);
    if (fd >= 0) bound = bound_port(fd);
    else fd = listen_socket(l, &bound, &why);
    if (fd < 0) {
      *error = config_.file + ":" + std::to_string(l.line) + ": cannot listen on " + l.host + ":" + l.port + ": " + why;
      return false;
    }
    listen_fds_.push_back(fd);
    ssh_binds_.push_back(nullptr);
    if (l.kind == ListenerKind::ssh && !(ssh_binds_.back() = ssh_host_bind(l.host_key, &why))) {
      *error = config_.file + ":" + std::to_string(l.line) + ": " + why;
      return false;
    }
    listener_names_.push_back(std::string(kind_word(l.kind)) + " " + l.host + ":" + std::to_string(bound));
    host::report("%s callers on %s:%d%s", kind_word(l.kind), l.host.c_str(), bound,
                 l.disabled ? " (disabled: each is told so)" : "");
  }
  if (std::string untaken = manager_.close_untaken(); !untaken.empty())
    host::report("no listener takes the sockets named %s: closed", untaken.c_str());
  if (!config_.status_host.empty()) {
    int bound = 0;
    std::string why;
    if (!status_.open(config_.status_host, config_.status_port, &bound, &why)) {
      *error = config_.file + ":" + std::to_string(config_.status_line) + ": cannot listen on " + config_.status_host +
               ":" + config_.status_port + ": " + why;
      return false;
    }
    host::report("status on %s:%d (/healthz, /metrics)", config_.status_host.c_str(), bound);
  }
  // The signals arrive as reads, in the loop, never in the middle of it.
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, &old_mask_);
  signal_fd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);
  if (signal_fd_ < 0) {
    *error = std::string("cannot take signals: ") + std::strerror(errno);
    return false;
  }
  std::fflush(stderr);
  manager_.ready(std::to_string(config_.listeners.size()) + " listeners, " + std::to_string(config_.node_count) +
                 " nodes");
  return true;
}

void Server::log(const std::string& listener, const std::string& address, const std::string& board,
                 const std::string& name, int node, const std::string& exit, Clock::time_point since) {
  char when[40];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &tm);
  double seconds = std::chrono::duration<double>(Clock::now() - since).count();
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s listener=%s address=%s board=%s caller=\"%s\" node=%s exit=%s seconds=%.1f\n",
                        when, listener.c_str(), address.c_str(), board.empty() ? "-" : board.c_str(), name.c_str(),
                        node > 0 ? std::to_string(node).c_str() : "-", exit.c_str(), seconds);
  if (n > 0) (void)!::write(log_fd_, line, std::min(size_t(n), sizeof line - 1));
}

void Server::accept_callers(size_t index) {
  const Listener& l = config_.listeners[index];
  // The rest wait in the queue until one of these is seated or gone.
  while (callers_.size() < WAITING_MAX) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(listen_fds_[index], reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left, or the caller is gone already
    auto c = std::make_unique<Caller>();
    c->fd = fd;
    c->listener = index;
    c->address = peer_address(a, len);
    c->since = Clock::now();
    c->deadline = c->since + std::chrono::milliseconds(NEGOTIATE_MS);
    callers_.push_back(std::move(c));
    if (l.proxy) {
      // Nothing is said to the caller before the balancer has said who it is.
      callers_.back()->proxy = std::make_unique<ProxyReader>();
      callers_.back()->deadline = callers_.back()->since + std::chrono::milliseconds(PROXY_MS);
    } else {
      begin(*callers_.back());
    }
  }
}

// The negotiation of the caller's listener opens.
void Server::begin(Caller& c) {
  const Listener& l = config_.listeners[c.listener];
  c.deadline = Clock::now() + std::chrono::milliseconds(NEGOTIATE_MS);
  if (l.kind == ListenerKind::telnet) {
    c.telnet = std::make_unique<host::TelnetCodec>();
    c.telnet->start(c.out, true);
  }
  if (l.kind == ListenerKind::rlogin) {
    c.rlogin = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(LOGIN_MS);
  }
  // A web page says nothing before the handshake, which is the door's.
  if (l.kind == ListenerKind::ws) {
    c.web_page = true;
    admit(c);
    return;
  }
  if (l.kind == ListenerKind::ssh) {
    // The SSH connection's own process reads on from the header's end.
    start_ssh(c.listener, c.fd, c.address);
    c.fd = -1;
    return;
  }
  write_caller(c);
}

// The header is read no further than its end, so the caller's first bytes
// stay in the socket for the negotiation, or for the SSH process.
void Server::read_proxy(Caller& c) {
  uint8_t buf[PROXY_HEADER_MAX];
  ssize_t n = ::recv(c.fd, buf, std::min(sizeof buf, c.proxy->wanted()), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return drop(c, "gone");
  ProxyReader::State state = c.proxy->feed(buf, size_t(n));
  if (state == ProxyReader::State::bad) return drop(c, "NOPROXY");
  if (state == ProxyReader::State::more) return;
  if (!c.proxy->source().empty()) c.address = c.proxy->source();
  c.proxy.reset();
  begin(c);
}

void Server::write_caller(Caller& c) {
  while (!c.out.empty()) {
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    c.out.erase(c.out.begin(), c.out.begin() + n);
  }
  if (c.closing && c.out.empty() && !c.shut) {
    ::shutdown(c.fd, SHUT_WR);
    c.shut = true;
  }
}

void Server::read_caller(Caller& c) {
  if (c.proxy) return read_proxy(c);
  if (c.telnet && !c.closing) return read_negotiation(c);
  uint8_t buf[4096];
  size_t room = sizeof buf;
  if (c.rlogin && !c.closing) {
    // The opening is read no further than its end: keys sent with it stay
    // in the socket for the door.
    ssize_t seen = ::recv(c.fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (seen > 0) room = rlogin_start_part(c.opening, reinterpret_cast<const char*>(buf), size_t(seen));
  }
  ssize_t n = ::recv(c.fd, buf, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    drop(c, c.closing ? c.status : "gone");
    return;
  }
  // A caller turned away may send on; it is read and not kept.
  if (c.closing) return;
  if (c.rlogin) read_rlogin(c, buf, size_t(n));
}

// The caller's answers to the negotiation are read up to its first key, which
// and all after it stay in the socket for the door: the caller is seated then
// with what it has told so far (the door's own codec takes later tellings).
void Server::read_negotiation(Caller& c) {
  uint8_t buf[4096];
  ssize_t seen = ::recv(c.fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (seen < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (seen <= 0) return drop(c, "gone");
  bool typed = false;
  size_t taken = c.telnet->decode_answers(buf, size_t(seen), c.out, &typed);
  if (taken > 0 && ::recv(c.fd, buf, taken, MSG_DONTWAIT) != ssize_t(taken)) return drop(c, "gone");
  write_caller(c);
  if (typed || c.telnet->settled()) admit(c);
}

void Server::read_rlogin(Caller& c, const uint8_t* data, size_t n) {
  c.opening.append(reinterpret_cast<const char*>(data), n);
  RloginStart start;
  size_t used = 0;
  Opening read = read_rlogin_start(c.opening, &start, &used);
  if (read == Opening::more) return;
  // The opening is answered with a NUL before anything else, as rlogind does.
  c.out.push_back(0);
  c.opening.clear();
  if (read == Opening::malformed) return turn_away(c, Refusal::denied);
  c.terminal = start.terminal;
  std::string tag, name;
  if (split_board_user(start.server_user, &tag, &name)) {
    // The board as the caller names it, for the log, before it is known.
    c.board = log_word(tag);
    const Board* board = config_.board(tag);
    if (!board || !same_secret(start.client_user, board->secret)) return turn_away(c, Refusal::denied);
    c.board = tag;
    c.name = plain_name(name);
  } else if (config_.listeners[c.listener].is_public) {
    c.name = plain_name(start.server_user);
  } else {
    return turn_away(c, Refusal::denied);
  }
  admit(c);
}

void Server::turn_away(Caller& c, Refusal refusal) {
  if (c.web_page) {
    // The page learns why from the close reason, which needs a handshake:
    // a process of its own answers it, with a deadline.
    const char* status = refusal_text(refusal).status;
    pid_t pid = refusers_.size() < REFUSERS_MAX ? ::fork() : -1;
    if (pid > 0) refusers_.push_back(pid);
    if (pid == 0) {
      ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
      ::alarm(FAREWELL_MS / 1000 + 3);
      refuse_web_page(c.fd, status, refusal == Refusal::busy || refusal == Refusal::quota);
      ::_exit(0);
    }
    drop(c, status);
    return;
  }
  std::string lines = refusal_lines(refusal);
  if (c.telnet) c.telnet->encode(reinterpret_cast<const uint8_t*>(lines.data()), lines.size(), c.out);
  else c.out.insert(c.out.end(), lines.begin(), lines.end());
  c.closing = true;
  c.status = refusal_text(refusal).status;
  c.deadline = Clock::now() + std::chrono::milliseconds(FAREWELL_MS);
  write_caller(c);
}

// A board's tag as a metric's label: a tag the configuration does not know
// is one label for all, so callers cannot make labels without end.
std::string Server::board_label(const std::string& board) const {
  return board.empty() || config_.board(board) ? board : "?";
}

HttpAnswer Server::status_answer(const std::string& path) const {
  int in_use = nodes_.running(), free_nodes = std::max(0, config_.node_count - in_use);
  if (path == "/healthz") {
    if (stopping_) return {.code = 503, .content_type = "text/plain; charset=utf-8", .body = "stopping\n"};
    if (free_nodes == 0) return {.code = 503, .content_type = "text/plain; charset=utf-8", .body = "full\n"};
    return {.code = 200, .content_type = "text/plain; charset=utf-8", .body = "ok\n"};
  }
  if (path == "/metrics")
    return {.code = 200, .content_type = "text/plain; version=0.0.4; charset=utf-8",
            .body = metrics_.text(in_use, free_nodes, stopping_)};
  return {.code = 404, .content_type = "text/plain; charset=utf-8", .body = "not found\n"};
}

void Server::drop(Caller& c, const std::string& status) {
  log(listener_names_[c.listener], c.address, c.board, c.name, 0, status, c.since);
  metrics_.turned_away(listener_names_[c.listener], board_label(c.board), status);
  ::close(c.fd);
  c.fd = -1;
}

// Gives a caller a node within the board's quota and starts the door there
// with `fd` as its line; the refusal otherwise.
std::optional<Refusal> Server::seat(size_t listener, NodeCaller who, const NodeLine& line, int fd) {
  const Listener& l = config_.listeners[listener];
  if (who.name.empty()) who.name = config_.guest;
  const Board* board = who.board.empty() ? nullptr : config_.board(who.board);
  if (l.disabled || (board && board->disabled)) return Refusal::disabled;
  bool over_quota = false;
  int node = nodes_.take(who.board, board ? board->quota : 0, &over_quota);
  if (node == 0) return over_quota ? Refusal::quota : Refusal::busy;
  who.listener = listener_names_[listener];
  who.bbs = board ? board->name : config_.name;
  who.minutes = l.minutes;
  std::string error;
  if (nodes_.start(node, fd, who, line, &error) < 0) {
    host::report("node %d: %s", node, error.c_str());
    return Refusal::busy;
  }
  return std::nullopt;
}

void Server::admit(Caller& c) {
  if (c.name.empty()) c.name = config_.guest;
  NodeCaller who;
  who.address = c.address;
  who.board = c.board;
  who.name = c.name;
  NodeLine line;
  line.charset = config_.listeners[c.listener].charset;
  line.web_page = c.web_page;
  if (c.telnet) {
    line.telnet = true;
    line.columns = c.telnet->window_columns();
    line.rows = c.telnet->window_rows();
    line.type = c.telnet->terminal_type();
    who.ansi = host::terminal_type_speaks_ansi(line.type);
  }
  if (c.rlogin) who.ansi = host::terminal_type_speaks_ansi(c.terminal);
  // What the negotiation left to say goes before the door speaks.
  write_caller(c);
  if (std::optional<Refusal> refusal = seat(c.listener, who, line, c.fd)) return turn_away(c, *refusal);
  metrics_.seated(listener_names_[c.listener], c.board, std::chrono::duration<double>(Clock::now() - c.since).count());
  // The connection is the door's now.
  ::close(c.fd);
  c.fd = -1;
}

void Server::accept_ssh(size_t index) {
  for (;;) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(listen_fds_[index], reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    start_ssh(index, fd, peer_address(a, len));
  }
}

void Server::start_ssh(size_t index, int fd, const std::string& address) {
  {
    int control[2];
    if (helpers_.size() >= WAITING_MAX + size_t(config_.node_count) ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
      ::close(fd);
      return;
    }
    // libssh reads the socket as one that blocks.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The connection's own process: a fault in its SSH session reaches
      // no other caller, and a hang-up of the server's terminal none.
      ::setsid();
      ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
      ::dup2(fd, 3);
      ::dup2(control[1], 4);
      ::syscall(SYS_close_range, 5, ~0U, 0);
      ::_exit(serve_ssh_connection(ssh_binds_[index], 3, 4, config_, config_.listeners[index]));
    }
    ::close(fd);
    ::close(control[1]);
    if (pid < 0) {
      ::close(control[0]);
      return;
    }
    SshHelper h;
    h.pid = pid;
    h.control = control[0];
    h.listener = index;
    h.address = address;
    h.since = Clock::now();
    helpers_.push_back(h);
  }
}

void Server::read_helper(SshHelper& h) {
  char buf[1024];
  msghdr msg{};
  iovec iov{buf, sizeof buf - 1};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
  msg.msg_control = space;
  msg.msg_controllen = sizeof space;
  ssize_t n = ::recvmsg(h.control, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  int fd = -1;
  for (cmsghdr* cm = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; cm; cm = CMSG_NXTHDR(&msg, cm))
    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
  if (n <= 0) {
    ::close(h.control);
    h.control = -1;
    return;
  }
  std::string text(buf, size_t(n));
  NodeRequest request;
  if (text.rfind("DENIED\t", 0) == 0) {
    h.status = "DENIED";
    h.board = log_word(text.substr(7, text.find('\n') - 7));
  } else if (fd >= 0 && h.node_pid == 0 && read_request(text, &request)) {
    h.board = request.board;
    h.name = request.name;
    NodeCaller who;
    who.address = h.address;
    who.board = request.board;
    who.name = request.name;
    who.ansi = host::terminal_type_speaks_ansi(request.terminal);
    who.helper = h.pid;
    NodeLine line;
    line.telnet = true;
    line.charset = config_.listeners[h.listener].charset;
    line.columns = request.columns;
    line.rows = request.rows;
    line.type = request.terminal;
    std::optional<Refusal> refusal = seat(h.listener, who, line, fd);
    std::string answer = refusal ? std::string("REFUSED ") + refusal_text(*refusal).status + "\n" : "OK\n";
    if (refusal) h.status = refusal_text(*refusal).status;
    else h.node_pid = 1;
    if (!refusal)
      metrics_.seated(listener_names_[h.listener], h.board, std::chrono::duration<double>(Clock::now() - h.since).count());
    (void)!::send(h.control, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (fd >= 0) ::close(fd);
}

void Server::reap() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    NodeCaller who;
    Clock::time_point since;
    int node = nodes_.ended(pid, &who, &since);
    if (node == 0) {
      std::erase(refusers_, pid);
      helper_ended(pid);
      continue;
    }
    // An SSH caller's process tells its client the door's exit code.
    for (SshHelper& h : helpers_)
      if (h.pid == who.helper && h.control >= 0 && WIFEXITED(status)) {
        std::string exit = "EXIT " + std::to_string(WEXITSTATUS(status)) + "\n";
        (void)!::send(h.control, exit.data(), exit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    std::string exit = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                         : "signal-" + std::to_string(WTERMSIG(status));
    log(who.listener, who.address, who.board, who.name, node, exit, since);
    metrics_.ended(who.listener, std::chrono::duration<double>(Clock::now() - since).count(),
                   WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  }
}

void Server::helper_ended(pid_t pid) {
  for (auto h = helpers_.begin(); h != helpers_.end(); ++h) {
    if (h->pid != pid || pid == 0) continue;
    // What it said before it ended is read first.
    for (int i = 0; i < 4 && h->control >= 0; ++i) {
      pollfd p{h->control, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      read_helper(*h);
    }
    // A caller who got a node is logged when the door ends.
    if (h->node_pid == 0) {
      log(listener_names_[h->listener], h->address, h->board, h->name, 0, h->status, h->since);
      metrics_.turned_away(listener_names_[h->listener], board_label(h->board), h->status);
    }
    if (h->control >= 0) ::close(h->control);
    h->control = -1;
    h->pid = 0;  // gone: taken out of the list after this turn of the loop
    return;
  }
}

void Server::take_signals() {
  signalfd_siginfo info;
  while (::read(signal_fd_, &info, sizeof info) == ssize_t(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      reap();
    } else if (info.ssi_signo == SIGHUP) {
      if (!stop_begun_) reload();
      open_log();
    } else if (stop_begun_) {
      // Asked again: the grace is over.
      stop_at_ = std::min(stop_at_, Clock::now());
    } else {
      stopping_ = true;
    }
  }
}

// The listeners of a configuration read again: those it keeps (the same
// kind and address) stay open, with their callers; new ones open; others
// close. Nothing changes when one cannot open. old_to_new[i] is where old
// listener i is now, or SIZE_MAX.
bool Server::open_listeners(const ServeConfig& fresh, std::vector<size_t>* old_to_new, std::string* error) {
  const size_t gone = SIZE_MAX;
  old_to_new->assign(config_.listeners.size(), gone);
  std::vector<int> fds;
  std::vector<std::string> names;
  std::vector<ssh_bind_struct*> binds;
  std::vector<bool> opened;
  for (size_t j = 0; j < fresh.listeners.size(); ++j) {
    const Listener& l = fresh.listeners[j];
    size_t kept = gone;
    for (size_t i = 0; i < config_.listeners.size() && kept == gone; ++i) {
      const Listener& o = config_.listeners[i];
      if ((*old_to_new)[i] == gone && o.kind == l.kind && o.host == l.host && o.port == l.port &&
          o.host_key == l.host_key && listen_fds_[i] >= 0)
        kept = i;
    }
    if (kept != gone) {
      (*old_to_new)[kept] = j;
      fds.push_back(listen_fds_[kept]);
      names.push_back(listener_names_[kept]);
      binds.push_back(ssh_binds_[kept]);
      opened.push_back(false);
      continue;
    }
    int bound = 0;
    std::string why;
    int fd = listen_socket(l, &bound, &why);
    ssh_bind_struct* bind = nullptr;
    if (fd >= 0 && l.kind == ListenerKind::ssh && !(bind = ssh_host_bind(l.host_key, &why))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      *error = fresh.file + ":" + std::to_string(l.line) + ": cannot listen on " + l.host + ":" + l.port + ": " + why;
      for (size_t k = 0; k < fds.size(); ++k)
        if (opened[k]) {
          ::close(fds[k]);
          ssh_host_unbind(binds[k]);
        }
      return false;
    }
    fds.push_back(fd);
    names.push_back(std::string(kind_word(l.kind)) + " " + l.host + ":" + std::to_string(bound));
    binds.push_back(bind);
    opened.push_back(true);
    host::report("%s callers on %s:%d%s", kind_word(l.kind), l.host.c_str(), bound,
                 l.disabled ? " (disabled: each is told so)" : "");
  }
  for (size_t i = 0; i < config_.listeners.size(); ++i)
    if ((*old_to_new)[i] == gone) {
      host::report("no more callers on %s", listener_names_[i].c_str());
      if (listen_fds_[i] >= 0) ::close(listen_fds_[i]);
      ssh_host_unbind(ssh_binds_[i]);
    }
  listen_fds_ = fds;
  listener_names_ = names;
  ssh_binds_ = binds;
  return true;
}

// SIGHUP: the configuration read again holds for the next caller; the
// running doors go on as they are. One with findings is refused, and the
// one in force stays.
void Server::reload() {
  manager_.reloading();
  std::vector<ConfigError> errors;
  ServeConfig fresh = read_serve_config(config_.file, &errors);
  if (errors.empty() && (fresh.nodes_dir != config_.nodes_dir || fresh.node_count != config_.node_count))
    errors.push_back({.line = 0, .text = "nodes and node-count change only when the server starts again"});
  std::string error;
  std::vector<size_t> old_to_new;
  std::vector<std::string> old_names = listener_names_;
  if (errors.empty() && !open_listeners(fresh, &old_to_new, &error)) errors.push_back({.line = 0, .text = error});
  if (!errors.empty()) {
    for (const ConfigError& e : errors) {
      if (e.line > 0) host::report("%s:%d: %s", config_.file.c_str(), e.line, e.text.c_str());
      else host::report("%s: %s", config_.file.c_str(), e.text.c_str());
    }
    host::report("%s read again is refused; the configuration in force stays",
                 config_.file.c_str());
    manager_.ready("the configuration read again was refused");
    return;
  }
  // Callers still negotiating on a listener that closed go with it.
  for (auto& c : callers_) {
    if (c->fd < 0) continue;
    size_t now_at = old_to_new[c->listener];
    if (now_at != SIZE_MAX) {
      c->listener = now_at;
      continue;
    }
    log(old_names[c->listener], c->address, c->board, c->name, 0, "stopped", c->since);
    metrics_.turned_away(old_names[c->listener], board_label(c->board), "stopped");
    ::close(c->fd);
    c->fd = -1;
  }
  for (SshHelper& h : helpers_) {
    size_t now_at = old_to_new[h.listener];
    if (now_at != SIZE_MAX) {
      h.listener = now_at;
      continue;
    }
    // One still logging in ends; one whose door runs is logged when it ends.
    if (h.node_pid == 0 && h.pid > 0) {
      log(old_names[h.listener], h.address, h.board, h.name, 0, "stopped", h.since);
      ::kill(h.pid, SIGTERM);
      h.node_pid = -1;
    }
    h.listener = 0;
  }
  bool status_moved = fresh.status_host != config_.status_host || fresh.status_port != config_.status_port;
  config_ = std::move(fresh);
  if (status_moved) {
    status_.close_all();
    int bound = 0;
    std::string why;
    if (!config_.status_host.empty() && status_.open(config_.status_host, config_.status_port, &bound, &why))
      host::report("status on %s:%d (/healthz, /metrics)", config_.status_host.c_str(), bound);
    else if (!config_.status_host.empty())
      host::report("status: cannot listen on %s:%s: %s", config_.status_host.c_str(),
                   config_.status_port.c_str(), why.c_str());
  }
  reloaded_ = true;
  manager_.ready(std::to_string(config_.listeners.size()) + " listeners, " + std::to_string(config_.node_count) +
                 " nodes");
  host::report("%s read again", config_.file.c_str());
}

// Takes no more callers; the running doors have the configuration's grace
// to end by themselves.
void Server::begin_stop(int grace_seconds) {
  stop_begun_ = true;
  manager_.stopping();
  for (int& fd : listen_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  for (auto& c : callers_)
    if (c->fd >= 0) drop(*c, "stopped");
  // An SSH connection still logging in ends now.
  for (const SshHelper& h : helpers_)
    if (h.node_pid == 0 && h.pid > 0) ::kill(h.pid, SIGTERM);
  stop_at_ = Clock::now() + std::chrono::seconds(grace_seconds);
  if (nodes_.running() > 0)
    host::report("stopping: %d node%s running, given %d s to end", nodes_.running(),
                 nodes_.running() == 1 ? "" : "s", grace_seconds);
}

// The poll failed: the server can serve nobody. It stops as on SIGTERM
// without the grace, the doors ending as on a hang-up, and their ends are
// waited for a tick at a time in place of the poll.
int Server::stop_without_wait() {
  if (!stop_begun_) begin_stop(0);
  stop_at_ = std::min(stop_at_, Clock::now());
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const timespec tick{.tv_sec = 0, .tv_nsec = 100 * 1000 * 1000};
  for (;;) {
    reap();
    if (nodes_.running() == 0) break;
    keep_stopping();
    ::sigtimedwait(&child, nullptr, &tick);
  }
  return 1;
}

// After the grace the doors end as on a hang-up, each in its own time, then
// at once.
void Server::keep_stopping() {
  if (Clock::now() < stop_at_ || killed_) return;
  if (!hung_up_) {
    nodes_.hang_up_all(SIGTERM);
    hung_up_ = true;
    stop_at_ = Clock::now() + std::chrono::milliseconds(STOP_MS);
  } else {
    nodes_.hang_up_all(SIGKILL);
    killed_ = true;
  }
}

int Server::run() {
  std::string error;
  if (!start(&error)) {
    host::report("%s", error.c_str());
    return 1;
  }
  std::vector<pollfd> polled;
  while (!stop_begun_ || nodes_.running() > 0) {
    polled.clear();
    polled.push_back({signal_fd_, POLLIN, 0});
    // A listener whose callers cannot be taken yet is not polled for them.
    bool room = callers_.size() < WAITING_MAX;
    for (int fd : listen_fds_) polled.push_back({fd, short(room ? POLLIN : 0), 0});
    Clock::time_point next = Clock::now() + std::chrono::seconds(60);
    for (const SshHelper& h : helpers_) polled.push_back({h.control, POLLIN, 0});
    size_t helpers_polled = helpers_.size();
    size_t status_at = polled.size();
    status_.add_polled(polled);
    size_t status_polled = polled.size() - status_at;
    next = status_.next_deadline(next);
    for (auto& c : callers_) {
      polled.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
      next = std::min(next, c->deadline);
    }
    next = std::min(next, manager_.keep_alive());
    if (stop_begun_) next = std::min(next, killed_ ? Clock::now() + std::chrono::seconds(1) : stop_at_);
    if (::poll(polled.data(), polled.size(), ms_until(next)) < 0 && errno != EINTR) {
      host::report("cannot wait for callers: %s; the doors end as on a hang-up", std::strerror(errno));
      return stop_without_wait();
    }
    if (polled[0].revents) take_signals();
    if (stopping_ && !stop_begun_) begin_stop(config_.grace_seconds);
    if (stop_begun_) keep_stopping();
    auto gone = [](const std::unique_ptr<Caller>& c) { return c->fd < 0; };
    if (reloaded_) {
      // What was polled is no longer where it was: poll again.
      reloaded_ = false;
      std::erase_if(callers_, gone);
      continue;
    }
    for (size_t i = 0; i < helpers_polled; ++i)
      if (helpers_[i].control >= 0 && polled[1 + listen_fds_.size() + i].revents) read_helper(helpers_[i]);
    for (size_t i = 0; i < listen_fds_.size(); ++i) {
      if (!(polled[1 + i].revents & POLLIN)) continue;
      if (config_.listeners[i].kind == ListenerKind::ssh && !config_.listeners[i].proxy) accept_ssh(i);
      else accept_callers(i);
    }
    if (status_polled > 0)
      status_.serve(polled.data() + status_at, [this](const std::string& path) { return status_answer(path); });
    size_t first = 1 + listen_fds_.size() + helpers_polled + status_polled;
    // Callers accepted in this round were not polled; they follow.
    for (size_t i = 0; i + first < polled.size(); ++i) {
      Caller& c = *callers_[i];
      short r = polled[first + i].revents;
      if (c.fd >= 0 && (r & POLLOUT)) write_caller(c);
      if (c.fd >= 0 && (r & (POLLIN | POLLHUP | POLLERR))) read_caller(c);
    }
    Clock::time_point now = Clock::now();
    for (auto& c : callers_) {
      if (c->fd < 0 || now < c->deadline) continue;
      if (c->closing) drop(*c, c->status);
      else if (c->proxy) drop(*c, "NOPROXY");
      else if (c->telnet) admit(*c);  // a client that said nothing of its window is a caller all the same
      else drop(*c, "silent");
    }
    std::erase_if(callers_, gone);
    std::erase_if(helpers_, [](const SshHelper& h) { return h.pid == 0; });
  }
  return 0;
}

// The door each caller gets: the program that ran this server, which names
// itself first (tomehall serve runs the server's own program so), else this one.
std::string door_program(const char* first) {
  if (first && first[0] == '/' && ::access(first, X_OK) == 0) return first;
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "tomehall";
  path[n] = '\0';
  return path;
}

void print_errors(const std::string& file, const std::vector<ConfigError>& errors) {
  for (const ConfigError& e : errors) {
    if (e.line > 0) std::printf("%s:%d: error: %s\n", file.c_str(), e.line, e.text.c_str());
    else std::printf("%s: error: %s\n", file.c_str(), e.text.c_str());
  }
}

}  // namespace

bool is_serve_config(const std::string& path) { return looks_like_serve_config(path); }

int check_serve_config(const std::string& path) {
  std::vector<ConfigError> errors;
  read_serve_config(path, &errors);
  print_errors(path, errors);
  std::printf("%s: %zu error%s, 0 warnings\n", path.c_str(), errors.size(), errors.size() == 1 ? "" : "s");
  std::fflush(stdout);
  return errors.empty() ? 0 : 2;
}

int serve_command(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "serve") != 0) return -1;
  if (argc != 3) {
    std::fprintf(stderr, "Usage: tomehall serve SERVE.CONF\n");
    return 1;
  }
  std::vector<ConfigError> errors;
  ServeConfig config = read_serve_config(argv[2], &errors);
  if (!errors.empty()) {
    for (const ConfigError& e : errors) {
      if (e.line > 0) std::fprintf(stderr, "%s:%d: %s\n", argv[2], e.line, e.text.c_str());
      else std::fprintf(stderr, "%s: %s\n", argv[2], e.text.c_str());
    }
    return 1;
  }
  Server server(config, door_program(argv[0]));
  return server.run();
}

}  // namespace serve
