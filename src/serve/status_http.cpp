// /healthz and /metrics: a small HTTP/1.x responder in the server's loop.
#include "serve/status_http.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace serve {
namespace {

// A request's head is at most this; a bigger one is refused.
constexpr size_t HEAD_MAX = 4096;
// Status connections at once, at most; more are closed at once.
constexpr size_t LINKS_MAX = 32;
// A status connection has this long for its request and its answer.
constexpr int LINK_MS = 2000;

// Limits in seconds, in ascending order: observe stops at the first one that holds a value. The
// array's length reaches observe and histogram_text as N, so both must be given the same array for
// one metric.
constexpr double TO_DOOR_BUCKETS[] = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10};
constexpr double SESSION_BUCKETS[] = {1, 10, 60, 300, 900, 1800, 3600, 7200};

// A label's value as the text format writes it.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    // A raw line feed would end the sample's line in the middle of its label, so it goes out as a
    // backslash and an n.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string number(double v) {
  char text[32];
  // Seventeen significant digits let a double be read back exactly; 0.1 therefore comes out as
  // 0.10000000000000001, in the bucket labels too.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string exit_kind(int code) {
  // Negative codes stand for signals, as Metrics::ended receives them: -9 gives "signal".
  if (code < 0) return "signal";
  switch (code) {
    case 0: return "left";
    case 1: return "could-not-start";
    case 3: return "no-publications";
    case 157: return "hung-up";
    default: return "other";
  }
}

template <size_t N>
void observe(Metrics::Histogram& h, const double (&buckets)[N], double seconds) {
  // A histogram just made by the map's operator[] has no buckets yet; histogram_text indexes all
  // N, so they must exist from the first value on.
  if (h.counts.empty()) h.counts.assign(N, 0);
  for (size_t i = 0; i < N; ++i)
    if (seconds <= buckets[i]) {
      ++h.counts[i];
      break;
    }
  // A value past the last limit is in no bucket but still counts here, and so shows up under +Inf.
  h.sum += seconds;
  ++h.count;
}

template <size_t N>
void histogram_text(std::string& out, const char* name, const char* help,
                    const std::map<std::string, Metrics::Histogram>& by_listener, const double (&buckets)[N]) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " histogram\n";
  for (const auto& [listener, h] : by_listener) {
    // The format wants each bucket to include the smaller ones: stored counts 2, 1, 0 are written
    // as 2, 3, 3.
    uint64_t below = 0;
    for (size_t i = 0; i < N; ++i) {
      below += h.counts[i];
      out += std::string(name) + "_bucket{listener=" + quoted(listener) + ",le=\"" + number(buckets[i]) + "\"} " +
             std::to_string(below) + "\n";
    }
    out += std::string(name) + "_bucket{listener=" + quoted(listener) + ",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    out += std::string(name) + "_sum{listener=" + quoted(listener) + "} " + number(h.sum) + "\n";
    out += std::string(name) + "_count{listener=" + quoted(listener) + "} " + std::to_string(h.count) + "\n";
  }
}

void counter_text(std::string& out, const char* name, const char* help, const std::map<std::string, uint64_t>& counts) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
  for (const auto& [labels, n] : counts) out += std::string(name) + "{" + labels + "} " + std::to_string(n) + "\n";
}

std::string board_label(const std::string& board) { return board.empty() ? "-" : board; }

// A code outside this table gets the phrase "Error", so a new HttpAnswer code should have its row
// here.
const char* reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

}  // namespace

void Metrics::seated(const std::string& listener, const std::string& board, double seconds) {
  // The rendered labels are the map's key, so their order and spelling must stay the same for one
  // caller kind to stay one counter.
  ++accepted_["listener=" + quoted(listener) + ",board=" + quoted(board_label(board))];
  observe(to_door_[listener], TO_DOOR_BUCKETS, seconds);
}

void Metrics::turned_away(const std::string& listener, const std::string& board, const std::string& reason) {
  std::string r;
  // tolower is undefined for a negative char, hence the cast; BUSY becomes the label busy.
  for (char c : reason) r += char(std::tolower(static_cast<unsigned char>(c)));
  ++turned_away_["listener=" + quoted(listener) + ",board=" + quoted(board_label(board)) + ",reason=" + quoted(r)];
}

void Metrics::ended(const std::string& listener, double seconds, int exit_code) {
  observe(sessions_[listener], SESSION_BUCKETS, seconds);
  // Signal 9 arrives as -9 and gets code "signal-9", which keeps it apart from an exit code of 9.
  std::string code = exit_code < 0 ? "signal-" + std::to_string(-exit_code) : std::to_string(exit_code);
  ++exits_["kind=" + quoted(exit_kind(exit_code)) + ",code=" + quoted(code)];
}

// The two gauges come from the arguments at each call; the rest is read from the maps. A map still
// empty gives its HELP and TYPE lines without samples.
std::string Metrics::text(int in_use, int free_nodes, bool stopping) const {
  std::string out;
  out += "# HELP tomehall_nodes Nodes of this server, in use and free.\n# TYPE tomehall_nodes gauge\n";
  out += "tomehall_nodes{state=\"in_use\"} " + std::to_string(in_use) + "\n";
  out += "tomehall_nodes{state=\"free\"} " + std::to_string(free_nodes) + "\n";
  out += "# HELP tomehall_stopping 1 while the server takes no more callers.\n# TYPE tomehall_stopping gauge\n";
  out += std::string("tomehall_stopping ") + (stopping ? "1" : "0") + "\n";
  counter_text(out, "tomehall_callers_accepted_total", "Callers given a node.", accepted_);
  counter_text(out, "tomehall_callers_turned_away_total", "Callers that got no node, by reason.", turned_away_);
  histogram_text(out, "tomehall_connection_to_door_seconds",
                 "From a caller's connection to the door started with it as its line.", to_door_, TO_DOOR_BUCKETS);
  histogram_text(out, "tomehall_session_seconds", "From a door's start to its end.", sessions_, SESSION_BUCKETS);
  counter_text(out, "tomehall_door_exits_total", "Doors ended, by exit code.", exits_);
  return out;
}

std::string http_response(const std::string& head, const std::function<HttpAnswer(const std::string&)>& answer) {
  HttpAnswer a;
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // For "GET /metrics?x=1 HTTP/1.1" the spaces are at 3 and 16, giving the target from 4 and the
  // version from 17. Without a second space target and version stay empty, which the check below
  // refuses.
  size_t first = line.find(' '), second = first == std::string::npos ? first : line.find(' ', first + 1);
  std::string method = line.substr(0, first);
  std::string target = second == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
  std::string version = second == std::string::npos ? "" : line.substr(second + 1);
  bool head_only = method == "HEAD";
  if (line_end == std::string::npos || target.empty() || target[0] != '/' ||
      (version != "HTTP/1.0" && version != "HTTP/1.1")) {
    a = {.code = 400, .content_type = "text/plain; charset=utf-8", .body = "bad request\n"};
  } else if (method != "GET" && !head_only) {
    a = {.code = 405, .content_type = "text/plain; charset=utf-8", .body = "only GET\n"};
  } else {
    // The query is cut off, so `answer` sees /metrics for /metrics?x=1.
    a = answer(target.substr(0, target.find('?')));
  }
  std::string out = "HTTP/1.1 " + std::to_string(a.code) + " " + reason_phrase(a.code) + "\r\n";
  out += "Content-Type: " + a.content_type + "\r\nContent-Length: " + std::to_string(a.body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (a.code == 405) out += "Allow: GET, HEAD\r\n";
  out += "\r\n";
  // HEAD gets the same headers as GET, with the length of the body it leaves out.
  if (!head_only) out += a.body;
  return out;
}

StatusServer::~StatusServer() { close_all(); }

void StatusServer::close_all() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // With -1 here and no links left, a second call, such as the destructor's, closes nothing twice.
  listen_fd_ = -1;
  for (Link& l : links_) ::close(l.fd);
  links_.clear();
}

bool StatusServer::open(const std::string& host, const std::string& port, int* bound, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *why = gai_strerror(rc);
    return false;
  }
  *why = "no address";
  // The first address that can be bound and listened on wins, so a name with several addresses is
  // served on one of them.
  for (addrinfo* a = found; a && listen_fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
      listen_fd_ = fd;
      break;
    }
    *why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) return false;
  // Asking the socket tells the real port when the caller gave port 0 and the system chose one.
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return true;
}

// The listener goes first, then the links in their order: serve matches entries by position, so
// links_ must not change between this call and serve.
void StatusServer::add_polled(std::vector<pollfd>& polled) const {
  if (listen_fd_ < 0) return;
  polled.push_back({listen_fd_, POLLIN, 0});
  for (const Link& l : links_) polled.push_back({l.fd, short(l.answered ? POLLOUT : POLLIN), 0});
}

StatusServer::Clock::time_point StatusServer::next_deadline(Clock::time_point later) const {
  // The earliest deadline wins, so the loop's poll can wake in time for serve to drop an overdue
  // link.
  for (const Link& l : links_) later = std::min(later, l.deadline);
  return later;
}

// Takes one piece of the request per poll and keeps it in l.in until the blank line is there.
// Closing here only sets fd to -1; serve removes the link later.
void StatusServer::read_link(Link& l, const std::function<HttpAnswer(const std::string&)>& answer) {
  char buf[2048];
  ssize_t n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    ::close(l.fd);
    l.fd = -1;
    return;
  }
  l.in.append(buf, size_t(n));
  size_t end = l.in.find("\r\n\r\n");
  if (end == std::string::npos && l.in.size() <= HEAD_MAX) return;
  // The blank line may arrive in the same piece that passes the limit, so its position is checked
  // as well.
  if (end == std::string::npos || end > HEAD_MAX)
    l.out = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  else
    l.out = http_response(l.in.substr(0, end + 2), answer);
  l.in.clear();
  l.answered = true;
  // Sending starts at once; only what the socket doesn't take waits for POLLOUT.
  write_link(l);
}

void StatusServer::write_link(Link& l) {
  while (!l.out.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error; otherwise SIGPIPE could end the whole
    // server.
    ssize_t n = ::send(l.fd, l.out.data(), l.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) {
      // The unsent rest stays in l.out, and the link stays open for the next POLLOUT.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      break;
    }
    l.out.erase(0, size_t(n));
  }
  ::close(l.fd);
  l.fd = -1;
}

void StatusServer::serve(const pollfd* polled, const std::function<HttpAnswer(const std::string&)>& answer) {
  if (listen_fd_ < 0) return;
  // Links accepted below have no entry in `polled`, so they are added only after this loop, which
  // also keeps the reference l valid.
  size_t polled_links = links_.size();
  for (size_t i = 0; i < polled_links; ++i) {
    Link& l = links_[i];
    short r = polled[1 + i].revents;
    if (r & POLLOUT) write_link(l);
    else if (r & (POLLIN | POLLHUP | POLLERR)) read_link(l, answer);
  }
  if (polled[0].revents & POLLIN) {
    // The listener doesn't block, so accept4 fails once the queue is empty and ends the loop.
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      // Accepting and closing takes the extra caller out of the queue, which would otherwise keep
      // poll waking.
      if (links_.size() >= LINKS_MAX) {
        ::close(fd);
        continue;
      }
      links_.push_back({.fd = fd, .in = "", .out = "", .answered = false,
                        .deadline = Clock::now() + std::chrono::milliseconds(LINK_MS)});
    }
  }
  Clock::time_point now = Clock::now();
  // The deadline is set once at accept and not extended by traffic, so a slow sender or reader
  // can't hold a link.
  for (Link& l : links_)
    if (l.fd >= 0 && now >= l.deadline) {
      ::close(l.fd);
      l.fd = -1;
    }
  // Removal waits until here because erasing earlier would shift the links against their polled
  // entries.
  std::erase_if(links_, [](const Link& l) { return l.fd < 0; });
}

}  // namespace serve
