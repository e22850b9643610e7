// The web server: the pages and their files, the node list, the token, and
// the connections' limits. Every URL is one of a fixed set of routes; a
// node is named by a plain name that must be a socket in NODES_DIR, so no
// URL reaches a file or a socket anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <type_traits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "host/console/console_protocol.h"
#include "host/os/report.h"
#include "host/text/cp437.h"
#include "web/web.h"
#include "web/web_keys.h"
#include "web/web_server.h"

#ifndef TOMEHALL_WEB_SOURCE_DIR
#define TOMEHALL_WEB_SOURCE_DIR ""
#endif

namespace web {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using local = asio::local::stream_protocol;
using Response = http::response<http::string_body>;

// A connection that has not shown the token has this long, from its first
// byte, for its TLS handshake and its whole header: a browser takes a few
// milliseconds, a slow holder of slots no longer.
constexpr auto GUEST_HEADER_TIMEOUT = std::chrono::seconds(3);
// One that has, between its requests and for each reply.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(15);
// The sysop's pages and WebSockets: a page and a list for each node, and more.
constexpr int SYSOP_CONNECTIONS_MAX = 4096;
// Each name listed costs NodeScan a socket of its own, all open at the same time, so this also
// bounds the descriptors one scan takes.
constexpr size_t NODES_LISTED_MAX = 1024;
// After a failed accept (no descriptor left), before the next.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);
// For the whole scan, not for each node: one silent node delays the list by this much at most.
constexpr auto QUERY_TIMEOUT = std::chrono::seconds(1);
constexpr size_t NODE_NAME_MAX = 64;

// ---- The files the pages are made of ---------------------------------------

struct Asset {
  const char* route;
  const char* file;  // under the pages' folder; "xterm/..." is the terminal library's
  const char* type;
  std::string body;
};

// load_assets fills in the bodies once at the start, and requests are then served from memory, so
// a changed file shows only after a restart. on_read compares routes whole; /assets/cp437.js is
// not here because it is generated.
std::vector<Asset> ASSETS = {
    {.route = "/", .file = "index.html", .type = "text/html; charset=utf-8", .body = {}},
    {.route = "/node", .file = "node.html", .type = "text/html; charset=utf-8", .body = {}},
    {.route = "/call", .file = "call.html", .type = "text/html; charset=utf-8", .body = {}},
    {.route = "/assets/tomehall.js", .file = "tomehall.js", .type = "text/javascript; charset=utf-8", .body = {}},
    {.route = "/assets/tomehall.css", .file = "tomehall.css", .type = "text/css; charset=utf-8", .body = {}},
    {.route = "/assets/xterm.js", .file = "xterm/xterm.js", .type = "text/javascript; charset=utf-8", .body = {}},
    {.route = "/assets/xterm.css", .file = "xterm/xterm.css", .type = "text/css; charset=utf-8", .body = {}},
};

// The pages' folder: installed beside the program, or in the source tree,
// where the terminal library is in the folder npm installs into.
std::string file_in(const std::string& root, const std::string& file, bool installed) {
  // An installed folder holds the library under xterm/ as the table names it. In the source tree
  // "xterm/xterm.js" loses its six-character prefix and becomes
  // node_modules/@xterm/xterm/lib/xterm.js; the style sheet is taken from css/ instead.
  if (installed || file.rfind("xterm/", 0) != 0) return root + "/" + file;
  std::string name = file.substr(6);
  return root + "/node_modules/@xterm/xterm/" + (name == "xterm.js" ? "lib/" : "css/") + name;
}

bool read_whole(const std::string& path, std::string* body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *body = s.str();
  return true;
}

bool load_assets(std::string* error) {
  std::vector<std::pair<std::string, bool>> roots;
  char exe[4096];
  // readlink writes no terminator, so the string below is built from the returned length. A
  // program in /usr/bin gives the folder /usr/bin/../share/tomehall/web.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, size_t(n));
    dir = dir.substr(0, dir.rfind('/'));
    roots.emplace_back(dir + "/../share/tomehall/web", true);
  }
  if (*TOMEHALL_WEB_SOURCE_DIR) roots.emplace_back(TOMEHALL_WEB_SOURCE_DIR, false);
  for (const auto& [root, installed] : roots) {
    struct stat st {};
    // The first root that has an index.html is the one used. A file missing from it afterwards is
    // an error, not a reason to try the next root, so pages of two different trees are never
    // mixed.
    if (::stat((root + "/index.html").c_str(), &st) != 0) continue;
    for (Asset& a : ASSETS) {
      std::string path = file_in(root, a.file, installed);
      if (!read_whole(path, &a.body)) {
        *error = "cannot read " + path +
                 (installed ? "" : " (scripts/setup.sh installs the terminal library)");
        return false;
      }
    }
    return true;
  }
  *error = "the pages are not installed (no share/tomehall/web beside the program)";
  return false;
}

// The code page 437 glyphs for the pages, from the console's own table.
std::string cp437_script() {
  // A script module with two arrays. KEYPAD keeps the order of KEYPAD_NAMES, since a page names a
  // keypad key by its index there and page_key looks the index up in a table of the same order.
  std::string s = "export const CP437 = [";
  for (int i = 0; i < 256; ++i) s += (i ? "," : "") + std::to_string(unsigned(host::CP437_GLYPHS[i]));
  s += "];\nexport const KEYPAD = [";
  for (size_t i = 0; i < KEYPAD_COUNT; ++i) s += std::string(i ? "," : "") + "\"" + KEYPAD_NAMES[i] + "\"";
  return s + "];\n";
}

// ---- The node list ----------------------------------------------------------

}  // namespace

struct NodeEntry {
  std::string name;
  // Set only when a node message arrived. It stays false on a refused connection, a bad reply or a
  // timeout, and nodes_json shows all of those as "busy".
  bool answered = false;
  std::string title;
  std::string terminal;  // what the door found of its caller's terminal
};

// Asks every node socket in NODES_DIR who is on it, all at once, and hands
// the answers on when the last has come or the time is up.
class NodeScan : public std::enable_shared_from_this<NodeScan> {
 public:
  using Done = std::function<void(const std::vector<NodeEntry>&)>;
  NodeScan(Server& server, Done done) : server_(server), timer_(server.io()) { dones_.push_back(std::move(done)); }
  // Another request for the list while this one asks: it gets the same answer.
  void also(Done done) { dones_.push_back(std::move(done)); }
  // Once true, a callback given to also() would never run; list_nodes checks this before it joins
  // a scan.
  bool finished() const { return finished_; }

  void start() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(server_.options().nodes_dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (names.size() >= NODES_LISTED_MAX) break;
        if (node_socket_exists(server_.options(), e->d_name)) names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;  // 2.sock before 10.sock
    });
    entries_.resize(names.size());
    queries_.reserve(names.size());
    // The scan is held alive only by the handlers of its timer and sockets, as the server's own
    // reference to it does not own it.
    auto self = shared_from_this();
    for (size_t i = 0; i < names.size(); ++i) {
      entries_[i].name = names[i];
      queries_.push_back(std::make_unique<Query>(server_.io()));
      ask(i);
    }
    // Connects complete only from the event loop, never inside ask(), so queries_ is at its full
    // length before answered() first compares its count with it.
    timer_.expires_after(QUERY_TIMEOUT);
    timer_.async_wait([self](beast::error_code) { self->finish(); });
    // With no nodes no query would ever end the scan, so it ends here rather than after the
    // timeout.
    if (names.empty()) finish();
  }

 private:
  struct Query {
    explicit Query(asio::io_context& io) : socket(io) {}
    local::socket socket;
    host::attach::MessageReader reader{host::attach::TERMINAL_MAX_BODY};
    bool done = false;
  };

  // One query's path is connect, hello, hear() until a whole message is in, then answered(). Each
  // failure also goes to answered(), so every query is counted once, whatever becomes of it.
  void ask(size_t i) {
    auto self = shared_from_this();
    Query& q = *queries_[i];
    q.socket.async_connect(local::endpoint(server_.options().nodes_dir + "/" + entries_[i].name),
                           [self, i](beast::error_code ec) {
                             Query& q = *self->queries_[i];
                             if (ec || !host::attach::send_hello(q.socket.native_handle(),
                                                                 host::attach::PURPOSE_QUERY, -1))
                               return self->answered(i);
                             self->hear(i);
                           });
  }

  void hear(size_t i) {
    auto self = shared_from_this();
    Query& q = *queries_[i];
    q.socket.async_read_some(asio::buffer(q.reader.space(), q.reader.room()), [self, i](beast::error_code ec, size_t n) {
      Query& q = *self->queries_[i];
      if (ec || self->finished_) return self->answered(i);
      q.reader.commit(n);
      host::attach::Message m;
      auto r = q.reader.next(&m);
      // A message may come in pieces, so reading goes on while it is incomplete. Without the test
      // for room, a full buffer would ask for zero bytes again and again.
      if (r == host::attach::MessageReader::Result::incomplete && q.reader.room() > 0) return self->hear(i);
      // The first byte of the body is not part of the title, hence the minimum length of 1 and the
      // offset. A body of just that byte is a node that answered with an empty title, shown as
      // "idle".
      if (r == host::attach::MessageReader::Result::message && m.kind == host::attach::MSG_NODE && m.length >= 1) {
        NodeEntry& e = self->entries_[i];
        e.answered = true;
        e.title.assign(reinterpret_cast<const char*>(m.body) + 1, m.length - 1);
        // The caller's terminal follows the title after a NUL.
        if (size_t nul = e.title.find('\0'); nul != std::string::npos) {
          // The terminal is copied out before the title is cut at the NUL, since the cut discards
          // it.
          e.terminal = e.title.substr(nul + 1);
          e.title.resize(nul);
        }
      }
      self->answered(i);
    });
  }

  // Means that the query is over, not that the node replied; NodeEntry::answered tells that. The
  // done flag keeps a query from being counted twice.
  void answered(size_t i) {
    Query& q = *queries_[i];
    if (q.done) return;
    q.done = true;
    beast::error_code ignored;
    q.socket.close(ignored);
    if (++answered_ == queries_.size()) finish();
  }

  void finish() {
    // Reached from the last answer, from the timer and, for an empty folder, from start().
    // Cancelling the timer still runs its handler, so a second call is normal and must do nothing,
    // or each waiting request would be replied to twice.
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    // Closing the sockets makes the reads and connects still pending complete with an error, which
    // lets go of their hold on the scan.
    for (auto& q : queries_) {
      beast::error_code ignored;
      q->socket.close(ignored);
    }
    for (Done& done : dones_) done(entries_);
  }

  Server& server_;
  asio::steady_timer timer_;
  std::vector<Done> dones_;
  std::vector<NodeEntry> entries_;
  std::vector<std::unique_ptr<Query>> queries_;
  size_t answered_ = 0;
  bool finished_ = false;
};

namespace {

// The list as the page shows it. A door's title is "Node N: NAME"; what it
// says of the caller's terminal comes apart.
std::string nodes_json(const std::vector<NodeEntry>& entries) {
  std::string s = "{\"nodes\":[";
  bool first = true;
  for (const NodeEntry& e : entries) {
    std::string node, caller, terminal, state;
    if (!e.answered) {
      state = "busy";
    } else if (e.title.empty()) {
      state = "idle";
    } else {
      state = "in use";
      caller = e.title;
      if (e.title.rfind("Node ", 0) == 0) {
        size_t colon = e.title.find(':');
        node = e.title.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
        // For "Node 3: ANNA" the colon is at 6, so node is the one character from 5 and caller
        // starts at 8. The min keeps substr from throwing on a title that ends at its colon, such
        // as "Node 3:".
        caller = colon == std::string::npos ? "" : e.title.substr(std::min(colon + 2, e.title.size()));
      }
      terminal = e.terminal;
    }
    s += std::string(first ? "" : ",") + "{\"name\":" + json_text(e.name) + ",\"node\":" + json_text(node) +
         ",\"caller\":" + json_text(caller) + ",\"terminal\":" + json_text(terminal) + ",\"state\":" +
         json_text(state) + "}";
    first = false;
  }
  return s + "]}";
}

// ---- What a request shows -----------------------------------------------------

// Compared in a time that does not depend on where the two differ.
bool same_token(std::string_view given, const std::string& token) {
  // An unset token matches nothing; otherwise an empty word from a request without any token would
  // equal it.
  if (token.empty()) return false;
  // The loop runs over the whole expected token whatever was given, reading zeros past the end of
  // a shorter word. A difference in length is recorded here at the start, so a longer word with
  // the right beginning fails too.
  unsigned diff = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i)
    diff |= unsigned(uint8_t(token[i]) ^ uint8_t(i < given.size() ? given[i] : 0));
  return diff == 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The name of HOST[:PORT] as a Host header or an origin gives it, in lower
// case, an IPv6 address without its brackets; nullopt when malformed.
std::optional<std::string> host_name(std::string_view host) {
  std::string_view name = host, port;
  if (!host.empty() && host.front() == '[') {
    // [::1]:8080 gives the name ::1 and the port 8080. The brackets are what tells the colons of
    // the address from the one before the port, so an IPv6 address without them is refused.
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (name.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Only the name is returned: the port is checked for form and then ignored, so host_allowed
  // compares names alone.
  return lower(name);
}

bool host_allowed(const Options& options, std::string_view host, std::string_view local_address) {
  std::optional<std::string> name = host_name(host);
  if (!name) return false;
  // local_address is the address this connection came in on, which matters when the server listens
  // on all interfaces. It may be empty when it could not be found; a name from host_name is never
  // empty, so that matches nothing.
  if (*name == "localhost" || *name == lower(options.address.to_string()) || *name == lower(local_address)) return true;
  return std::find(options.allowed_hosts.begin(), options.allowed_hosts.end(), *name) != options.allowed_hosts.end();
}

}  // namespace

// What a guest may fetch without the token: the caller page and the files under /assets/.
// Everything else, the front page included, needs it, so a new route is closed unless it is added
// here.
bool is_open_path(std::string_view path) { return path == "/call" || path.substr(0, 8) == "/assets/"; }

// The first pair with exactly this key wins, and its value is returned as it stands, without
// percent-decoding. The result is a view into the query and lives no longer than the request; a
// missing key and an empty value both give an empty view.
std::string_view query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
      return pair.substr(key.size() + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view cookie_value(std::string_view cookies, std::string_view key) {
  while (!cookies.empty()) {
    size_t semi = cookies.find(';');
    std::string_view pair = cookies.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The character after the key must be the equals sign, so a cookie whose name merely begins
    // with the key is passed over.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
      return pair.substr(key.size() + 1);
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return {};
}

// Browsers keep cookies by host and not by port, so the port in the name keeps two servers on one
// machine from overwriting each other's. It must be the port really bound, which web_command
// stores in the options.
std::string token_cookie(const Options& options) { return "tomehall_token_" + std::to_string(options.port); }

// The Host first, as a rebound name comes with the server's own address;
// then the page's origin; then the token, which a request shows in its
// Authorization header, its cookie, or once in the address.
Admission admit(const Options& options, const Request& request, std::string_view local_address) {
  // Two Host headers are refused outright, since it would be unclear which of them the check was
  // about.
  if (request.count(http::field::host) != 1 || !host_allowed(options, request[http::field::host], local_address))
    return Admission::host_refused;
  if (request.count(http::field::origin) > 1) return Admission::origin_refused;
  // A request without an Origin header passes, as browsers leave it out of plain page loads. When
  // present it must have this server's own scheme, so the "null" origin is refused as well.
  if (auto origin = request.find(http::field::origin); origin != request.end()) {
    std::string_view value = origin->value();
    std::string_view scheme = options.tls() ? "https://" : "http://";
    if (value.substr(0, scheme.size()) != scheme || !host_allowed(options, value.substr(scheme.size()), local_address))
      return Admission::origin_refused;
  }
  std::string_view target = request.target();
  size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  // The sysop's browser shows its cookie for the pages' files too: that
  // connection is the sysop's, counted apart from guests.
  std::string_view auth = request[http::field::authorization];
  if (auth.substr(0, 7) == "Bearer " && same_token(auth.substr(7), options.token)) return Admission::sysop;
  if (same_token(cookie_value(request[http::field::cookie], token_cookie(options)), options.token))
    return Admission::sysop;
  // After the cookie but before the query: a guest's request for an open path stays a guest's even
  // with a token in its address, and sets no cookie.
  if (is_open_path(path)) return Admission::open;
  // Told apart from the plain sysop result so that on_read sets the cookie with the reply; later
  // requests then need no token in their address.
  if (same_token(query_value(query, "token"), options.token)) return Admission::sysop_by_query;
  return Admission::token_needed;
}

namespace {

// ---- One HTTP connection ----------------------------------------------------

// Stream: a plain TCP stream, or TLS over one. A connection is a guest
// until a request of it shows the token, and counted as the sysop's from then.
template <class Stream>
class HttpSession : public Guest, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server& server, Stream stream) : server_(server), stream_(std::move(stream)) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    asio::ip::address local = socket.local_endpoint(ec).address();
    // A socket that takes both families reports an IPv4 connection as ::ffff:a.b.c.d. It is turned
    // back to plain IPv4 so that it can equal the Host header a browser sends.
    if (local.is_v6() && local.to_v6().is_v4_mapped()) local = asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
    if (!ec) local_address_ = local.to_string();
    asio::ip::address peer = socket.remote_endpoint(ec).address();
    // The server keeps a bare pointer to this session until leave() is called with the ticket,
    // which the destructor does if nothing did so before. Peers whose address cannot be read are
    // all counted together under the empty name.
    ticket_ = server_.arrive(ec ? std::string() : guest_address(peer), this);
  }
  ~HttpSession() override {
    if (ticket_) server_.leave(*ticket_);
    if (sysop_) --server_.sysop_connections;
  }

  void start() {
    // This one deadline covers both the handshake and the first header, since read() does not
    // renew it for a guest. Bytes trickled in slowly therefore gain no time.
    beast::get_lowest_layer(stream_).expires_after(GUEST_HEADER_TIMEOUT);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->read();
      });
    } else {
      read();
    }
  }

  // Made room for a newcomer: the socket closes, and the session with it.
  void drop() override {
    // The place is given up at once, not when the session is destroyed later: Server::arrive drops
    // guests in a loop and expects the entry to be gone on return. Clearing the ticket keeps the
    // destructor from giving it up again.
    server_.leave(*ticket_);
    ticket_.reset();
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  void read() {
    // A parser takes a single message, so each request gets a new one. buffer_ is kept, because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(HEADER_LIMIT);
    // No body is taken, as only GET is served. A request that carries one ends as a read error
    // with a 400 reply, before admit() looks at it.
    parser_->body_limit(0);
    // A guest's deadline runs on from its first byte, or from its last reply.
    if (sysop_) beast::get_lowest_layer(stream_).expires_after(REQUEST_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, size_t) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated)
      return close();
    if (ec) {
      // The header can hit the parser's limit or the buffer's, whichever is met first; both mean
      // the same to the caller. The connection closes after either reply, because the position of
      // a next request is unknown.
      bool too_long = ec == http::error::header_limit || ec == http::error::buffer_overflow;
      return reply(too_long ? http::status::request_header_fields_too_large : http::status::bad_request,
                   "text/plain", too_long ? "The request is too long.\n" : "The request is malformed.\n", false);
    }
    Request request = parser_->release();
    version_ = request.version();
    std::string_view target = request.target();
    std::string_view path = target.substr(0, target.find('?'));
    keep_alive_ = request.keep_alive();

    Admission admission = admit(server_.options(), request, local_address_);
    switch (admission) {
      case Admission::host_refused:
        return reply(http::status::forbidden, "text/plain", "This server does not answer to that name.\n", false);
      case Admission::origin_refused:
        return reply(http::status::forbidden, "text/plain", "Another site's page may not reach this server.\n", false);
      case Admission::token_needed:
        return reply(http::status::unauthorized, "text/plain",
                     "This page needs the token: open the address tomehall web printed.\n", keep_alive_);
      case Admission::sysop_by_query: set_cookie_ = true; break;
      case Admission::open:
      case Admission::sysop: break;
    }
    // The first request to show the token moves the connection from the guests' count to the
    // sysop's, where it stays. The limit is tested before the move, so a refused connection is
    // still a guest and gives its place back when it ends.
    if (admission != Admission::open && !sysop_) {
      if (server_.sysop_connections >= SYSOP_CONNECTIONS_MAX)
        return reply(http::status::service_unavailable, "text/plain", "The sysop has too many pages open.\n", false);
      server_.leave(*ticket_);
      ticket_.reset();
      sysop_ = true;
      ++server_.sysop_connections;
    }

    if (websocket::is_upgrade(request)) return upgrade(std::move(request), path);
    if (request.method() != http::verb::get) {
      return reply(http::status::method_not_allowed, "text/plain", "Only GET is served here.\n", keep_alive_);
    }
    if (path == "/assets/cp437.js") return reply(http::status::ok, "text/javascript; charset=utf-8", cp437_script(), keep_alive_);
    if (path == "/nodes.json") return list_nodes();
    std::string_view route = path;
    // The socket is checked first, so a name that is gone gets a 404. Then all nodes share the one
    // page: /node/2.sock is served the body of the route /node.
    if (path.substr(0, 6) == "/node/") {
      if (!node_socket_exists(server_.options(), path.substr(6)))
        return reply(http::status::not_found, "text/plain", "There is no such node.\n", keep_alive_);
      route = "/node";
    }
    for (const Asset& a : ASSETS) {
      if (route == a.route) return reply(http::status::ok, a.type, a.body, keep_alive_);
    }
    reply(http::status::not_found, "text/plain", "There is no such page.\n", keep_alive_);
  }

  // A watch page's WebSocket: only for a node. Its origin was checked as
  // every request's: a page of another site may not drive the nodes
  // through the sysop's browser.
  void upgrade(Request request, std::string_view path) {
    if (path.substr(0, 9) != "/ws/node/" || !node_socket_exists(server_.options(), path.substr(9)))
      return reply(http::status::not_found, "text/plain", "There is no such node.\n", false);
    // admit() already demands the token for these paths. This second check holds the nodes closed
    // even if is_open_path should one day let such a path through.
    if (!sysop_) return reply(http::status::unauthorized, "text/plain", "A node needs the token.\n", false);
    // A copy, because path is a view into the request, which is handed over below.
    std::string name(path.substr(9));
    // A WebSocket stream keeps its own timeouts, and the deadline left on the TCP stream would
    // otherwise cut a quiet but healthy connection.
    beast::get_lowest_layer(stream_).expires_never();
    start_watch(server_, std::move(stream_), std::move(request), name);
  }

  void list_nodes() {
    auto self = this->shared_from_this();
    // The callback holds the session, which has no read or write pending while the scan runs and
    // would otherwise be destroyed before its reply.
    auto done = [self](const std::vector<NodeEntry>& entries) {
      self->reply(http::status::ok, "application/json", nodes_json(entries), self->keep_alive_);
    };
    // Pages that ask at the same time share one scan, so the nodes are not asked once for each
    // page. A finished scan may still exist while its last handlers drain, hence the second test.
    if (auto running = server_.scan.lock(); running && !running->finished()) return running->also(std::move(done));
    auto scan = std::make_shared<NodeScan>(server_, std::move(done));
    server_.scan = scan;
    scan->start();
  }

  void reply(http::status status, const char* type, std::string body, bool keep_alive) {
    // Kept in a member because async_write needs the response alive until its handler runs. There
    // is one at a time, as the next read starts only after the write is done.
    response_ = Response(status, version_);
    response_.set(http::field::content_type, type);
    // The first page's address may contain the token: no-store keeps the replies out of caches,
    // and no-referrer keeps that address from being passed on to wherever the page leads.
    response_.set(http::field::cache_control, "no-store");
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("Referrer-Policy", "no-referrer");
    response_.set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self' ws: wss:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    if (status == http::status::unauthorized) response_.set(http::field::www_authenticate, "Bearer");
    if (set_cookie_ && status != http::status::unauthorized)
      response_.set(http::field::set_cookie, token_cookie(server_.options()) + "=" + server_.options().token +
                                                 "; Path=/; HttpOnly; SameSite=Strict" +
                                                 (server_.options().tls() ? "; Secure" : ""));
    // The cookie goes out with one reply only; later requests on this connection bring it
    // themselves.
    set_cookie_ = false;
    response_.body() = std::move(body);
    response_.keep_alive(keep_alive);
    response_.prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(sysop_ ? REQUEST_TIMEOUT : GUEST_HEADER_TIMEOUT);
    http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      // A guest's time starts anew after each reply and then runs through its whole next request.
      // The sysop's is set by read().
      if (ec || !self->response_.keep_alive()) return self->close();
      if (!self->sysop_) beast::get_lowest_layer(self->stream_).expires_after(GUEST_HEADER_TIMEOUT);
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    auto& tcp_stream = beast::get_lowest_layer(stream_);
    tcp_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp_stream.close();
  }

  Server& server_;
  Stream stream_;
  std::string local_address_;
  std::optional<GuestTicket> ticket_;  // while a guest
  bool sysop_ = false;
  // The size is a maximum: a header that would outgrow it fails the read with buffer_overflow
  // instead of taking more memory.
  beast::flat_buffer buffer_{HEADER_LIMIT};
  std::optional<http::request_parser<http::empty_body>> parser_;
  Response response_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool set_cookie_ = false;
};

// Accepts newcomers; when no descriptor is left, pauses rather than spin.
class Listener {
 public:
  Listener(Server& server, tcp::acceptor& acceptor) : server_(server), acceptor_(acceptor), pause_(server.io()) {}
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      // A closed acceptor ends the chain here. Without this test its error would start the pause
      // and the accept over and over.
      if (!acceptor_.is_open()) return;
      if (ec) {
        pause_.expires_after(ACCEPT_PAUSE);
        pause_.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      if (server_.tls)
        std::make_shared<HttpSession<TlsStream>>(server_, TlsStream(std::move(socket), *server_.tls))->start();
      else
        std::make_shared<HttpSession<beast::tcp_stream>>(server_, beast::tcp_stream(std::move(socket)))->start();
      accept();
    });
  }

 private:
  Server& server_;
  tcp::acceptor& acceptor_;
  asio::steady_timer pause_;
};

// Each connection holds a descriptor, and so does each node's link and
// each question of the node list: as many as the system lets this user.
void raise_descriptor_limit() {
  rlimit limit {};
  // An ordinary user may raise the soft limit as far as the hard one, so no privilege is needed.
  // On failure the server simply runs with the limit it has.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A token made for this run: in a file of its own, in a folder only this
// user may enter, both gone when the server ends.
class TokenFile {
 public:
  ~TokenFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool make(const std::string& token, std::string* error) {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (base == nullptr || *base != '/' || ::stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) base = std::getenv("TMPDIR");
    // This tests whichever candidate is left from the line above, so a usable XDG_RUNTIME_DIR is
    // looked at twice and kept. A relative path counts as unusable, since the file's path is shown
    // to the sysop.
    if (base == nullptr || *base != '/' || ::stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) base = "/tmp";
    std::string dir = std::string(base) + "/tomehall-web.XXXXXX";
    // mkdtemp replaces the X's in place, in the string's own buffer, and makes the folder with
    // mode 0700.
    if (::mkdtemp(dir.data()) == nullptr) {
      *error = "cannot make a folder for the token in " + std::string(base) + ": " + std::strerror(errno);
      return false;
    }
    // Recorded as soon as it exists, as path_ is below, so the destructor also clears up after a
    // later step has failed.
    dir_ = dir;
    std::string path = dir + "/token";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = "cannot make " + path + ": " + std::strerror(errno);
      return false;
    }
    path_ = path;
    std::string text = token + "\n";
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close() stands first so that the descriptor is released even when the write failed. A
    // partial write counts as a failure, since a shortened token would be of no use.
    if (::close(fd) != 0 || !written) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

bool make_tls(const Options& options, asio::ssl::context* tls, std::string* error) {
  beast::error_code ec;
  // With SSL and the two oldest TLS versions switched off, TLS 1.2 is the lowest a browser can
  // agree on.
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                       asio::ssl::context::single_dh_use,
                   ec);
  if (!ec) tls->use_certificate_chain_file(options.tls_cert, ec);
  if (ec) {
    *error = "--tls-cert " + options.tls_cert + ": " + ec.message();
    return false;
  }
  tls->use_private_key_file(options.tls_key, asio::ssl::context::pem, ec);
  if (ec) {
    *error = "--tls-key " + options.tls_key + ": " + ec.message();
    return false;
  }
  return true;
}

constexpr const char* USAGE =
    "usage: tomehall web NODES_DIR [--listen HOST:PORT] [--token-file FILE]\n"
    "                  [--allow-host NAME]... [--tls-cert FILE --tls-key FILE] [--insecure]\n";

}  // namespace

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // The door's texts are code page 437 bytes: shown as their characters.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(host::CP437_GLYPHS[c]));
      out += c < 0x20 ? std::string("?") : std::string(hex);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// With no slash in the alphabet and no leading dot, a name can be neither ".." nor a path, so
// joining it to the nodes' folder cannot lead out of it. node_socket_exists depends on that.
bool node_name_is_valid(std::string_view name) {
  if (name.empty() || name.size() > NODE_NAME_MAX || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool node_socket_exists(const Options& options, std::string_view name) {
  if (!node_name_is_valid(name)) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it points to a socket.
  return ::lstat((options.nodes_dir + "/" + std::string(name)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string guest_address(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  // One IPv6 user commonly has a whole /64 to pick addresses from, so the lower eight bytes are
  // cleared and all of them count as one guest: ::1 becomes ::/64. A mapped IPv4 address counts as
  // the IPv4 one.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

GuestTicket Server::arrive(const std::string& address, Guest* guest, std::chrono::steady_clock::time_point now) {
  // Makes room first and adds the newcomer last, so the newcomer is never the one dropped. Entries
  // are appended as they arrive, so the front of each list is its oldest.
  if (auto own = guests_.find(address); own != guests_.end()) {
    size_t holding = 0;
    // Only guests past the grace period count against their address, so a browser opening several
    // connections at once is not cut off. The list is in order of age, so counting stops at the
    // first young one.
    for (auto e = own->second.begin(); e != own->second.end() && now - e->since >= GUEST_GRACE; ++e) ++holding;
    // Drops the oldest until one fewer than the limit is left: with the limit plus two holding,
    // three go. Each drop() removes its own entry through leave(), which brings the next one to
    // the front.
    for (; holding >= GUESTS_PER_ADDRESS_MAX; --holding) own->second.front().guest->drop();
  }
  // One drop is enough, as every arrival adds a single guest after making room. The oldest of all
  // is found by comparing the fronts alone.
  if (guest_count_ >= GUESTS_MAX) {
    auto oldest = guests_.begin();
    for (auto a = guests_.begin(); a != guests_.end(); ++a) {
      if (a->second.front().since < oldest->second.front().since) oldest = a;
    }
    oldest->second.front().guest->drop();
  }
  // Looked up only now, because the drops above may have erased this address's list and made an
  // earlier iterator invalid. The ticket keeps the iterators, so leave() has nothing to search
  // for.
  auto place = guests_.try_emplace(address).first;
  ++guest_count_;
  return GuestTicket{.address = place,
                     .entry = place->second.insert(place->second.end(), GuestEntry{.guest = guest, .since = now})};
}

void Server::leave(GuestTicket ticket) {
  --guest_count_;
  ticket.address->second.erase(ticket.entry);
  // An address is removed with its last guest; arrive() calls front() on every list it finds and
  // so needs them never to be empty.
  if (ticket.address->second.empty()) guests_.erase(ticket.address);
}

int web_command(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "web") != 0) return -1;
  Options options;
  std::string why;
  if (!parse_options(argc, argv, &options, &why)) {
    std::fprintf(stderr, "tomehall web: %s\n%s", why.c_str(), USAGE);
    return 1;
  }
  if (!load_assets(&why)) {
    host::report("%s", why.c_str());
    return 1;
  }
  // Declared before the steps that can fail, so that the early returns below remove the file and
  // its folder too.
  TokenFile made;
  if (options.token.empty() && (!make_token(&options.token, &why) || !made.make(options.token, &why))) {
    host::report("%s", why.c_str());
    return 1;
  }
  asio::ssl::context tls(asio::ssl::context::tls_server);
  if (options.tls() && !make_tls(options, &tls, &why)) {
    host::report("%s", why.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A single thread runs this loop, so handlers never overlap, and the sessions, the scan and the
  // server's counts are shared without locks.
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  tcp::endpoint endpoint(options.address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  // Set before bind, where it takes effect: a restarted server can take its port again while old
  // connections are still in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    host::report("cannot listen on %s port %u: %s", options.address.to_string().c_str(),
                 unsigned(options.port), ec.message().c_str());
    return 1;
  }
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  // The cookie is named after the port the browser sees.
  options.port = bound.port();
  std::string host = options.address.is_v6() ? "[" + options.address.to_string() + "]" : options.address.to_string();
  std::string address = std::string(options.tls() ? "https" : "http") + "://" + host + ":" + std::to_string(bound.port()) + "/";
  std::printf("tomehall web: the nodes in the folder %s, on %s\n", options.nodes_dir.c_str(), address.c_str());
  std::fflush(stdout);
  // The sysop's way in, once, where only the sysop's terminal sees it.
  if (!made.path().empty())
    host::report("the sysop's page is %s?token=%s (the token is in %s)", address.c_str(),
                 options.token.c_str(), made.path().c_str());
  else
    host::report("the sysop's page is %s?token=TOKEN, TOKEN the word in %s", address.c_str(),
                 options.token_file.c_str());
  if (!options.address.is_loopback() && !options.tls())
    host::report("--insecure: the token and the nodes' screens cross the network in the clear");
  raise_descriptor_limit();
  Server server(io, options);
  // The listener chooses TLS or plain sessions by this pointer, so it is set before the first
  // accept.
  if (options.tls()) server.tls = &tls;
  Listener listener(server, acceptor);
  listener.accept();
  asio::signal_set ending(io, SIGINT, SIGTERM, SIGHUP);
  // By default these signals would end the process on the spot, with no destructor run; stopping
  // the loop makes run() return instead.
  ending.async_wait([&](beast::error_code, int) { io.stop(); });
  io.run();
  return 0;
}

}  // namespace web
