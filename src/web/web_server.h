// The web server's parts as they meet: its settings, the server that holds
// the node links, and the watch pages' WebSockets.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;

// What the command line sets.
struct Options {
  std::string nodes_dir;  // without a trailing slash
  asio::ip::address address = asio::ip::make_address_v4("127.0.0.1");
  unsigned short port = 8080;
  std::string token;      // empty: none asked for
};

// Reads `web NODES_DIR [--listen HOST:PORT] [--token-file FILE]`; false with
// the reason when the line does not make a server that may run.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

// True when name is how a URL may name a node: a socket directly in
// NODES_DIR, by a plain name (no path, no dot first).
bool node_name_is_valid(std::string_view name);
bool node_socket_exists(const Options& options, std::string_view name);

// A JSON string of a door's text (code page 437 bytes).
std::string json_text(const std::string& s);

class NodeLink;

// The server's state that every connection shares; one thread.
class Server {
 public:
  Server(asio::io_context& io, Options options) : io_(io), options_(std::move(options)) {}
  asio::io_context& io() { return io_; }
  const Options& options() const { return options_; }
  // The link to the node's door, made when its first page comes.
  std::shared_ptr<NodeLink> link(const std::string& name);
  void forget(const std::string& name, const NodeLink* link);
  // Connections open now (pages, WebSockets), to bound them.
  int connections = 0;

 private:
  asio::io_context& io_;
  Options options_;
  std::map<std::string, std::weak_ptr<NodeLink>> links_;
};

// Takes over an upgraded request for /ws/node/NAME: the WebSocket of one
// watch page.
void start_watch(Server& server, tcp::socket socket, Request request, const std::string& name);

}  // namespace web
