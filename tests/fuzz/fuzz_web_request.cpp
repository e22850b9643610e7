// Arbitrary bytes as a request to the web server, read as its connections
// read one: the header through the same parser and limits, then what the
// server asks of it before any route (its Host, its Origin, the token in a
// header, the cookie or the address) and the node a path names.
//
// The first byte chooses: bit 0 the pages over TLS (origins are https),
// bit 1 the connection came in on another address than the loopback.
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/web_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  web::Options options;
  options.token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  options.allowed_hosts = {"board.example", "::1"};
  if (data[0] & 1) options.tls_cert = options.tls_key = "unread";
  const char* local = (data[0] & 2) ? "192.0.2.7" : "127.0.0.1";

  web::asio::io_context io;
  web::beast::test::stream peer(io);
  peer.append(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  peer.close_remote();  // the peer sends no more: reads end once the bytes are taken
  web::beast::flat_buffer buffer{web::HEADER_LIMIT};
  web::http::request_parser<web::http::empty_body> parser;
  parser.header_limit(web::HEADER_LIMIT);
  parser.body_limit(0);
  web::beast::error_code ec;
  web::http::read(peer, buffer, parser, ec);
  if (ec) return 0;
  web::Request request = parser.release();
  web::Admission admission = web::admit(options, request, local);
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (admission == web::Admission::sysop || admission == web::Admission::sysop_by_query) {
    // The server has shown nothing of the sysop's but to the token.
    std::string_view query = target.substr(std::min(target.size(), path.size() + 1));
    std::string_view cookie = web::cookie_value(request[web::http::field::cookie], web::token_cookie(options));
    std::string_view auth = request[web::http::field::authorization];
    if (web::query_value(query, "token") != options.token && cookie != options.token &&
        auth != "Bearer " + options.token)
      std::abort();
    if (path.substr(0, 6) == "/node/") web::node_name_is_valid(path.substr(6));
    if (path.substr(0, 9) == "/ws/node/") web::node_name_is_valid(path.substr(9));
  }
  if (admission == web::Admission::open && !web::is_open_path(path)) std::abort();
  return 0;
}
