// Arbitrary bytes from a watch page's WebSocket, after its upgrade, to the
// web server: frames of any kind, size, masking and fragmentation through
// the WebSocket stream set as a watch page's is, each whole message then read
// as the page's messages, and each key as the keystroke it makes.
//
// The first byte chooses how many bytes the page writes at a time (1 to 256).
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "web/web_keys.h"
#include "web/web_server.h"

namespace {
constexpr const char* UPGRADE =
    "GET /ws/node/1.sock HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace websocket = web::beast::websocket;
  web::asio::io_context io;
  web::beast::test::stream page(io), server(io);
  server.connect(page);
  server.read_size(size_t(data[0]) + 1);
  server.append(UPGRADE);
  server.append(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  page.close();  // the page sends no more: reads end once the bytes are taken

  websocket::stream<web::beast::test::stream> ws(std::move(server));
  ws.read_message_max(web::PAGE_MESSAGE_MAX);
  ws.auto_fragment(false);
  web::beast::error_code ec;
  ws.accept(ec);
  if (ec) return 0;
  web::beast::flat_buffer in;
  std::vector<web::PageMessage> messages;
  for (;;) {
    ws.read(in, ec);
    if (ec) break;
    if (in.size() > web::PAGE_MESSAGE_MAX) __builtin_trap();
    messages.clear();
    if (ws.got_binary() &&
        web::read_page_messages(static_cast<const uint8_t*>(in.cdata().data()), in.size(), &messages)) {
      for (const web::PageMessage& m : messages) {
        if (m.kind != web::PAGE_TAKE_KEYS && m.kind != web::PAGE_LEAVE_KEYS) web::page_key(web::KeyKind(m.kind), m.value);
      }
    }
    in.consume(in.size());
  }
  return 0;
}
