// A caller whose terminal is a web page: the line is one WebSocket, the
// caller's bytes both ways in binary frames (text frames are taken as their
// bytes too). The door waits for one page to connect when it opens the port,
// as for tcp-listen; a closed WebSocket, a Close frame or a broken frame is a
// lost carrier.
//
// The protocol runs on Boost.Beast over an io_context of the line's own,
// polled whenever the door reads or writes: nothing runs between the door's
// calls, and the socket's descriptor is what the door waits on.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line_backends.h"
#include "host/line/waiting_console.h"
#include "host/os/signals.h"
#include "host/os/report.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

// A page that connects says at once that it wants a WebSocket.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(5);
// Handshakes under way at once; past this the oldest is dropped for the newest.
constexpr size_t HANDSHAKES_MAX = 32;
// The longest message a page may send: a paste, at most.
constexpr size_t MESSAGE_MAX = 64 * 1024;
// What the door may have given the line that the socket has not taken; the
// UART holds the rest, as a full transmitter would.
constexpr size_t OUTBOX_MAX = 64 * 1024;
// How long the door's end waits for the page to take the closing frame.
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(500);

class WsLine : public Line {
 public:
  WsLine(std::unique_ptr<asio::io_context> io, std::unique_ptr<websocket::stream<tcp::socket>> ws)
      : io_(std::move(io)), ws_(std::move(ws)) {
    ws_->read_message_max(MESSAGE_MAX);
    ws_->binary(true);
    ws_->auto_fragment(false);
    // A Close frame is a hang-up at once, even while a write holds the
    // stream and the frame's own reading must wait for it.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) lost_ = true;
    });
    // Frames that came with the handshake are read off the stream's buffer
    // now: the socket will not stir for them.
    start_read();
    pump();
  }
  ~WsLine() override {
    restore();
    if (ready_fd_ >= 0) ::close(ready_fd_);
  }

  size_t read(uint8_t* buf, size_t max) override {
    pump();
    size_t n = std::min(max, inbox_.size() - taken_);
    std::memcpy(buf, inbox_.data() + taken_, n);
    taken_ += n;
    if (taken_ == inbox_.size()) {
      inbox_.clear();
      taken_ = 0;
      if (!reading_ && !lost_) {
        start_read();
        pump();
      }
    }
    return n;
  }

  size_t write(const uint8_t* buf, size_t n) override {
    pump();
    if (lost_) return n;  // nobody to send to: the carrier is down
    size_t k = std::min(n, OUTBOX_MAX - std::min(OUTBOX_MAX, outbox_.size()));
    outbox_.append(reinterpret_cast<const char*>(buf), k);
    flush();
    pump();
    return k;
  }

  bool carrier() override { return !lost_ && !end_requested(); }
  bool modem_lines_steady() override { return true; }
  // The caller's bytes ride in frames: a transfer program gets them relayed.
  bool framed() override { return true; }
  // A message already taken off the socket (while the door wrote, say) is
  // not on the descriptor any more: a wait is then pointed at one that is
  // always readable, so the door reads it now, not at its next deadline. So
  // too after an empty message, whose next is read at the door's next read,
  // one a read as any other message, however many a page sends.
  int read_fd() override {
    if (lost_) return -1;
    bool read_now = taken_ < inbox_.size() || !reading_;
    return read_now && ready_fd_ >= 0 ? ready_fd_ : ws_->next_layer().native_handle();
  }
  int write_fd() override { return lost_ ? -1 : ws_->next_layer().native_handle(); }

  void restore() override {
    if (closed_) return;
    closed_ = true;
    if (!lost_) {
      // The rest of the door's output, then the closing handshake, briefly.
      auto until = std::chrono::steady_clock::now() + CLOSE_WAIT;
      while ((writing_ || !outbox_.empty()) && !lost_ && std::chrono::steady_clock::now() < until) {
        flush();
        io_->restart();
        io_->run_one_for(until - std::chrono::steady_clock::now());
      }
      if (!lost_ && !writing_) {
        ws_->async_close(websocket::close_code::normal, [](beast::error_code) {});
        io_->restart();
        io_->run_for(until - std::chrono::steady_clock::now());
      }
    }
    lost_ = true;
    beast::error_code ignored;
    ws_->next_layer().close(ignored);
  }

 private:
  // A page that closed or broke the protocol is gone as soon as the stream
  // says so: the stream then answers and waits for the page's end of TCP,
  // which a page that keeps its socket open never gives.
  void pump() {
    io_->restart();
    io_->poll();
    if (!ws_->is_open()) lost_ = true;
  }

  // One message at a time; the next only once the door has taken this one,
  // so a page that floods the line fills its own socket, not the door.
  void start_read() {
    reading_ = true;
    ws_->async_read(in_, [this](beast::error_code ec, size_t) {
      reading_ = false;
      if (ec) {
        lost_ = true;
        return;
      }
      auto data = in_.cdata();
      inbox_.append(static_cast<const char*>(data.data()), data.size());
      in_.consume(in_.size());
    });
  }

  void flush() {
    if (writing_ || outbox_.empty() || lost_) return;
    sending_.swap(outbox_);
    outbox_.clear();
    writing_ = true;
    ws_->async_write(asio::buffer(sending_), [this](beast::error_code ec, size_t) {
      writing_ = false;
      if (ec) {
        lost_ = true;
        return;
      }
      flush();
    });
  }

  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<websocket::stream<tcp::socket>> ws_;
  beast::flat_buffer in_;
  std::string inbox_, outbox_, sending_;
  size_t taken_ = 0;
  int ready_fd_ = ::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // never read: always readable
  bool reading_ = false, writing_ = false, lost_ = false, closed_ = false;
};

// One page's handshake on a connection just taken: its own io_context, so it
// runs whenever its socket stirs and is dropped whole at its deadline.
struct Handshake {
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::unique_ptr<websocket::stream<tcp::socket>> ws = std::make_unique<websocket::stream<tcp::socket>>(*io);
  int fd = -1;
  Clock::time_point until;
  bool done = false;
  beast::error_code ec;

  Handshake(int socket_fd, Clock::time_point deadline) : fd(socket_fd), until(deadline) {
    ws->next_layer().assign(tcp::v6(), fd, ec);
    if (ec) ws->next_layer().assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      done = true;
      return;
    }
    ws->async_accept([this](beast::error_code e) {
      ec = e;
      done = true;
    });
    step();
  }
  // Moves the handshake on as far as its socket allows now.
  void step() {
    if (done) return;
    io->restart();
    io->poll();
  }
  std::unique_ptr<Line> line() { return std::make_unique<WsLine>(std::move(io), std::move(ws)); }
};

// Connections that turn out to be no page are told on standard error, at
// most one line a second, so a flood of them does not flood the sysop.
class Refusals {
 public:
  void tell(const std::string& why) {
    Clock::time_point now = Clock::now();
    if (now < quiet_until_) {
      ++unsaid_;
      return;
    }
    std::string more = unsaid_ > 0 ? " (and " + std::to_string(unsaid_) + " more since)" : "";
    host::report("a connection that was no caller's page: %s%s", why.c_str(), more.c_str());
    unsaid_ = 0;
    quiet_until_ = now + std::chrono::seconds(1);
  }

 private:
  Clock::time_point quiet_until_{};
  long unsaid_ = 0;
};

int poll_timeout_ms(const std::vector<std::unique_ptr<Handshake>>& pending) {
  if (pending.empty()) return -1;
  Clock::time_point first = pending.front()->until;
  for (const auto& h : pending) first = std::min(first, h->until);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

std::unique_ptr<Line> ws_handshake(int fd, std::chrono::milliseconds deadline, std::string* why) {
  Handshake h(fd, Clock::now() + deadline);
  while (!h.done && !end_requested()) {
    int left = int(std::chrono::ceil<std::chrono::milliseconds>(h.until - Clock::now()).count());
    if (left <= 0) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {end_signal_fd(), POLLIN, 0}};
    ::poll(p, p[1].fd >= 0 ? 2 : 1, left);
    h.step();
  }
  if (!h.done || h.ec) {
    *why = !h.done ? "no WebSocket handshake in time" : h.ec.message();
    return nullptr;  // the socket closes with the stream
  }
  return h.line();
}

std::unique_ptr<Line> accept_ws_caller(int listen_fd, std::string* error) {
  // Waits for a page. Every connection has its own handshake and deadline,
  // run side by side: one that stalls keeps nobody waiting, and the oldest
  // makes way when too many are open at once. Each wake takes every
  // connection waiting, so a flood of them does not fill the listen queue.
  ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  std::vector<std::unique_ptr<Handshake>> pending;
  Refusals refusals;
  std::unique_ptr<Line> line;
  int failure = EINTR;
  while (!line) {
    // The sysop's console answers meanwhile.
    ConsoleWait sysop = serve_console_while_waiting();
    std::vector<pollfd> p = {{listen_fd, POLLIN, 0}, {end_signal_fd(), POLLIN, 0}, {sysop.fd, POLLIN, 0}};
    for (const auto& h : pending) p.push_back({h->fd, POLLIN, 0});
    int ready = ::poll(p.data(), p.size(), sooner_timeout(poll_timeout_ms(pending), sysop.limit_ms));
    if (end_requested()) break;
    if (ready < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
    // The handshakes whose sockets stirred move on; those past their time go.
    Clock::time_point now = Clock::now();
    std::vector<std::unique_ptr<Handshake>> going_on;
    for (size_t i = 0; i < pending.size() && !line; ++i) {
      Handshake& h = *pending[i];
      if (p[3 + i].revents != 0) h.step();
      if (h.done && !h.ec) line = h.line();
      else if (h.done || now >= h.until) refusals.tell(h.done ? h.ec.message() : "no WebSocket handshake in time");
      else going_on.push_back(std::move(pending[i]));
    }
    pending = std::move(going_on);
    while (!line && (p[0].revents & POLLIN)) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) break;
        failure = errno;
        ::close(listen_fd);
        *error = std::string("no caller connected: ") + std::strerror(failure);
        return nullptr;
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a keystroke's echo must not wait
      if (pending.size() == HANDSHAKES_MAX) {
        refusals.tell("no WebSocket handshake before newer connections came");
        pending.erase(pending.begin());
      }
      auto h = std::make_unique<Handshake>(fd, now + HANDSHAKE_TIMEOUT);
      if (h->done && !h->ec) line = h->line();
      else if (h->done) refusals.tell(h->ec.message());
      else pending.push_back(std::move(h));
    }
  }
  ::close(listen_fd);
  if (!line) *error = std::string("no caller connected: ") + std::strerror(failure);
  return line;
}

}  // namespace host
