// The close of a turned-away web page, on Boost.Beast.
#include "serve/ws_refusal.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace serve {

void refuse_web_page(int fd, const char* status, bool try_later) {
  namespace websocket = boost::beast::websocket;
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  boost::beast::error_code ec;
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  tcp::socket socket(io);
  socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) return;
  // Asynchronously, as the door's own line shakes hands, on this process's
  // one thread: the handshake, then the close, each run to its end.
  websocket::stream<tcp::socket&> ws(socket);
  websocket::close_reason reason(
      try_later ? websocket::close_code::try_again_later : websocket::close_code::policy_error, status);
  ws.async_accept([&](boost::beast::error_code accepted) {
    if (!accepted) ws.async_close(reason, [](boost::beast::error_code) {});
  });
  io.run();
}

}  // namespace serve
