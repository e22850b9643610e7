// A caller whose terminal is a web page: the line is one WebSocket, the
// caller's bytes both ways in binary frames (text frames are taken as their
// bytes too). The door waits for one page to connect when it opens the port,
// as for tcp-listen; a closed WebSocket is a lost carrier.
//
// The protocol runs on Boost.Beast over an io_context of the line's own,
// polled whenever the door reads or writes: nothing runs between the door's
// calls, and the socket's descriptor is what the door waits on.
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/line/line_backends.h"
#include "host/os/signals.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A page that connects says at once that it wants a WebSocket.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(10);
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
    start_read();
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
  // always readable, so the door reads it now, not at its next deadline.
  int read_fd() override {
    if (lost_) return -1;
    return taken_ < inbox_.size() && ready_fd_ >= 0 ? ready_fd_ : ws_->next_layer().native_handle();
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
  void pump() {
    io_->restart();
    io_->poll();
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

// The WebSocket handshake on a connection just taken; nullptr when the peer
// is no page that asks for one in time.
std::unique_ptr<Line> handshake(int fd, std::string* why) {
  auto io = std::make_unique<asio::io_context>(1);
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(*io);
  beast::error_code ec;
  ws->next_layer().assign(tcp::v6(), fd, ec);
  if (ec) ws->next_layer().assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    *why = ec.message();
    return nullptr;
  }
  bool done = false;
  ws->async_accept([&](beast::error_code e) {
    ec = e;
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + HANDSHAKE_TIMEOUT;
  while (!done && !end_requested() && std::chrono::steady_clock::now() < until)
    io->run_one_for(std::chrono::milliseconds(100));
  if (!done || ec) {
    *why = !done ? "no WebSocket handshake in time" : ec.message();
    return nullptr;  // the socket closes with the stream
  }
  return std::make_unique<WsLine>(std::move(io), std::move(ws));
}

}  // namespace

std::unique_ptr<Line> accept_ws_caller(int listen_fd, std::string* error) {
  // Waits for a page; a connection that is no WebSocket makes way for the next.
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {end_signal_fd(), POLLIN, 0}};
    int ready = ::poll(p, p[1].fd >= 0 ? 2 : 1, -1);
    if (end_requested()) break;
    if (ready <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      *error = std::string("no caller connected: ") + std::strerror(errno);
      ::close(listen_fd);
      return nullptr;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a keystroke's echo must not wait
    std::string why;
    if (std::unique_ptr<Line> line = handshake(fd, &why)) {
      ::close(listen_fd);
      return line;
    }
    std::fprintf(stderr, "tomehall: a connection that was no caller's page: %s\n", why.c_str());
  }
  ::close(listen_fd);
  *error = std::string("no caller connected: ") + std::strerror(EINTR);
  return nullptr;
}

}  // namespace host
