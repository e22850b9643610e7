// The server's health and metrics over HTTP (`status HOST:PORT`), in the
// forms a balancer's check and a Prometheus scrape read: /healthz and
// /metrics. Answered in the server's own loop, a request at a time per
// connection, each connection closed after its answer.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace serve {

// The counts /metrics shows, kept as the server takes callers.
class Metrics {
 public:
  // A caller given a node, `seconds` after its connection came.
  void seated(const std::string& listener, const std::string& board, double seconds);
  // A caller that got no node, and why (BUSY, QUOTA, DENIED, NOPROXY, gone...).
  void turned_away(const std::string& listener, const std::string& board, const std::string& reason);
  // A door that ended after `seconds`: its exit code, or -N for signal N.
  void ended(const std::string& listener, double seconds, int exit_code);

  // The Prometheus text of it all, with the nodes as they stand.
  std::string text(int in_use, int free_nodes, bool stopping) const;

  struct Histogram {
    std::vector<uint64_t> counts;  // per bucket, not summed
    double sum = 0;
    uint64_t count = 0;
  };

 private:
  std::map<std::string, uint64_t> accepted_, turned_away_, exits_;  // by their rendered labels
  std::map<std::string, Histogram> to_door_, sessions_;             // by listener
};

// What a path answers.
struct HttpAnswer {
  int code = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// The whole response to a request's head (up to its blank line), with
// `answer` giving what a GET of a path says.
std::string http_response(const std::string& head, const std::function<HttpAnswer(const std::string&)>& answer);

class StatusServer {
 public:
  using Clock = std::chrono::steady_clock;
  ~StatusServer();
  // Listens; false with why.
  bool open(const std::string& host, const std::string& port, int* bound, std::string* why);
  bool is_open() const { return listen_fd_ >= 0; }
  void close_all();

  // Its descriptors for the loop's poll, after the others.
  void add_polled(std::vector<pollfd>& polled) const;
  size_t polled_count() const { return listen_fd_ < 0 ? 0 : 1 + links_.size(); }
  // After poll: `polled` is where add_polled put this server's entries.
  void serve(const pollfd* polled, const std::function<HttpAnswer(const std::string&)>& answer);
  Clock::time_point next_deadline(Clock::time_point later) const;

 private:
  struct Link {
    int fd = -1;
    std::string in, out;
    bool answered = false;
    Clock::time_point deadline;
  };
  void read_link(Link& l, const std::function<HttpAnswer(const std::string&)>& answer);
  void write_link(Link& l);

  int listen_fd_ = -1;
  std::vector<Link> links_;
};

}  // namespace serve
