// The web server's parts as they meet: its settings, what a request must
// show before it is served, the server that holds the node links, and the
// watch pages' WebSockets.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What the command line sets.
struct Options {
  std::string nodes_dir;  // without a trailing slash
  asio::ip::address address = asio::ip::make_address_v4("127.0.0.1");
  unsigned short port = 8080;
  std::string token;       // empty until one is read or made
  std::string token_file;  // --token-file, when given
  std::vector<std::string> allowed_hosts;  // --allow-host, lower case
  std::string tls_cert, tls_key;
  bool insecure = false;  // off the loopback without TLS, said out loud
  bool tls() const { return !tls_cert.empty(); }
};

// Reads `web NODES_DIR [--listen HOST:PORT] [--token-file FILE]
// [--allow-host NAME]... [--tls-cert FILE --tls-key FILE] [--insecure]`;
// false with the reason when the line does not make a server that may run.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

// The token in a file the sysop alone may read: a regular file of this
// user, with no permission for the group or others (as ssh's keys).
bool read_token_file(const std::string& path, std::string* token, std::string* error);

// A fresh token of 256 bits from the system's random source, as hex.
bool make_token(std::string* token, std::string* error);

// True when name is how a URL may name a node: a socket directly in
// NODES_DIR, by a plain name (no path, no dot first).
bool node_name_is_valid(std::string_view name);
bool node_socket_exists(const Options& options, std::string_view name);

// A JSON string of a door's text (code page 437 bytes).
std::string json_text(const std::string& s);

// The longest request header read, whole.
inline constexpr size_t HEADER_LIMIT = 8 * 1024;

// What a request is before its route is looked at: a page the browser of
// another site's name may not reach (a rebound DNS name in the sysop's own
// browser), a sysop's page without the token, or one to serve.
enum class Admission {
  host_refused,    // Host is not a name of this server
  origin_refused,  // Origin names another site
  token_needed,    // a sysop's page, and no token shown
  open,            // the callers' page and its files: nobody's secret
  sysop,           // the token shown in a header or the cookie (on any page)
  sysop_by_query,  // shown in the address: the reply sets the cookie
};
// local_address: where the connection came in (the listening address when
// that is every address).
Admission admit(const Options& options, const Request& request, std::string_view local_address);
bool is_open_path(std::string_view path);
// The value of key in a query string or a Cookie header; empty when absent.
std::string_view query_value(std::string_view query, std::string_view key);
std::string_view cookie_value(std::string_view cookies, std::string_view key);
// The cookie that keeps the token: one name for each port, since a
// browser's cookies do not tell the ports of a host apart.
std::string token_cookie(const Options& options);

// One message of a watch page: a key (KeyKind) or the keys' taking and
// leaving, framed as the console protocol's messages are.
inline constexpr uint8_t PAGE_TAKE_KEYS = 'G';
inline constexpr uint8_t PAGE_LEAVE_KEYS = 'L';
inline constexpr size_t PAGE_MESSAGE_MAX = 256;  // a WebSocket message of a page
struct PageMessage {
  uint8_t kind = 0;
  uint32_t value = 0;  // the key's; 0 for the keys' taking and leaving
};
// The messages of one WebSocket message; false when one is not of a kind
// and a size a page sends.
bool read_page_messages(const uint8_t* p, size_t n, std::vector<PageMessage>* out);

class NodeLink;
class NodeScan;

// A connection that has not shown the token: the server drops the oldest
// such to make room for a newcomer.
class Guest {
 public:
  virtual ~Guest() = default;
  virtual void drop() = 0;
};
struct GuestEntry {
  Guest* guest;
  std::chrono::steady_clock::time_point since;
};
using GuestsOfAddress = std::list<GuestEntry>;  // the oldest first
struct GuestTicket {
  std::map<std::string, GuestsOfAddress>::iterator address;
  GuestsOfAddress::iterator entry;
};

// A newcomer's header comes in its first packet: one younger than the grace
// is not yet a holder of a slot, and is not dropped for another newcomer of
// its address. Those older are at most GUESTS_PER_ADDRESS_MAX an address,
// and all guests at most GUESTS_MAX.
inline constexpr size_t GUESTS_PER_ADDRESS_MAX = 32;
inline constexpr auto GUEST_GRACE = std::chrono::milliseconds(500);
inline constexpr size_t GUESTS_MAX = 2048;

// What a guest counts against: an address (an IPv6 one by its /64, as one
// host may hold a whole /64).
std::string guest_address(const asio::ip::address& address);

// The server's state that every connection shares; one thread.
class Server {
 public:
  Server(asio::io_context& io, Options options) : io_(io), options_(std::move(options)) {}
  asio::io_context& io() { return io_; }
  const Options& options() const { return options_; }
  // The link to the node's door, made when its first page comes.
  std::shared_ptr<NodeLink> link(const std::string& name);
  void forget(const std::string& name, const NodeLink* link);
  // Counts a newcomer from address that has not shown the token; drops the
  // oldest of its address, or of all, when they are at their bound.
  GuestTicket arrive(const std::string& address, Guest* guest,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void leave(GuestTicket ticket);
  // Connections that have shown the token (pages, WebSockets): counted
  // apart, so that no number of guests keeps the sysop out.
  int sysop_connections = 0;
  std::weak_ptr<NodeScan> scan;  // the node list being asked for, shared by its requests
  asio::ssl::context* tls = nullptr;  // the certificate, when the pages are served over TLS

 private:
  asio::io_context& io_;
  Options options_;
  std::map<std::string, std::weak_ptr<NodeLink>> links_;
  std::map<std::string, GuestsOfAddress> guests_;
  size_t guest_count_ = 0;
};

// Takes over an upgraded request for /ws/node/NAME: the WebSocket of one
// watch page.
void start_watch(Server& server, beast::tcp_stream stream, Request request, const std::string& name);
void start_watch(Server& server, TlsStream stream, Request request, const std::string& name);

}  // namespace web
