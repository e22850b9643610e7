// The watch pages of a node: one link to the node's door over the console
// protocol, as one attached sysop, whatever the number of pages watching;
// each page's WebSocket gets what changed on the screen since it last took
// something, so a slow page sees fewer pictures and never holds the node.
// One page at a time may take the keys; they reach the door as the local
// keyboard's.
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/console/console_protocol.h"
#include "host/console/frame.h"
#include "web/web_keys.h"
#include "web/web_server.h"

namespace web {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using local = asio::local::stream_protocol;
using namespace host::attach;

// A page whose socket takes nothing of one message for this long is gone.
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(15);
// A page that answers no ping for this long is gone too.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(20);
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(10);
// How long the door has to welcome the link.
constexpr auto WELCOME_TIMEOUT = std::chrono::seconds(5);
// Keys not yet taken by the door's socket; more are dropped.
constexpr size_t KEYS_PENDING_MAX = 1024;
// Server-wide pages are not counted here: the bound is for one node's link. A seventeenth page
// finishes its handshake and is then closed with try_again_later, without joining.
constexpr size_t WATCHERS_MAX = 16;
// Cells closer than this are sent in one run: a header costs five bytes.
constexpr int RUN_GAP = 3;

// Cell i lies at bytes 2*i (the character) and 2*i+1 (its attribute), so cell 81 is at 162 and
// 163. The constructor fills every cell, so a page can be sent a defined picture before the door
// has sent any cells.
struct Screen {
  uint8_t cells[SCREEN_BYTES];
  host::CursorState cursor{0, 0, 6, 7, false};
  Screen() {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
  }
};

}  // namespace

// One watch page, as its node's link sees it.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual const std::string& who() const = 0;
  // Carries no picture: the watcher reads the link's screen itself when it is ready to send, which
  // is how several changes fold into one.
  virtual void screen_changed() = 0;
  virtual void state_changed() = 0;
};

// The pages and the pending handlers own a link; the server keeps only a weak pointer to it. Once
// refused or ended, a link never opens again, and the next page for that name gets a new one.
class NodeLink : public std::enable_shared_from_this<NodeLink> {
 public:
  enum class State { connecting, watching, refused, ended };

  NodeLink(Server& server, std::string name)
      : server_(server), name_(std::move(name)), socket_(server.io()), welcome_timer_(server.io()) {}
  // By now the server's weak pointer to this link has expired, so forget removes the entry, unless
  // a newer live link has taken the name.
  ~NodeLink() { server_.forget(name_, this); }

  // Must be called on a link already held by a shared_ptr, as shared_from_this needs an owner; the
  // constructor could not do this work. The one timer covers both the connecting and the wait for
  // the welcome.
  void start() {
    auto self = shared_from_this();
    welcome_timer_.expires_after(WELCOME_TIMEOUT);
    welcome_timer_.async_wait([self](beast::error_code ec) {
      if (!ec && self->state_ == State::connecting) self->end(State::ended, "the door on this node does not answer");
    });
    socket_.async_connect(local::endpoint(server_.options().nodes_dir + "/" + name_), [self](beast::error_code ec) {
      // The timer or the last page's leaving may have closed the link while the connect was
      // pending; its late result must not revive it.
      if (self->state_ != State::connecting) return;
      if (ec) return self->end(State::ended, "no door is running on this node");
      if (!send_hello(self->socket_.native_handle(), PURPOSE_ATTACH, -1))
        return self->end(State::ended, "the door on this node does not answer");
      self->read();
    });
  }

  bool open() const { return state_ == State::connecting || state_ == State::watching; }
  bool full() const { return watchers_.size() >= WATCHERS_MAX; }
  State state() const { return state_; }
  const Screen& screen() const { return screen_; }
  uint64_t version() const { return version_; }

  // The pointer is not owned. A watcher must leave before it is destroyed, or the next notice
  // would go to a dead object.
  void join(Watcher* w) { watchers_.push_back(w); }
  void leave(Watcher* w);
  // False when another page holds them.
  bool take_keys(Watcher* w);
  void leave_keys(Watcher* w);
  void send_key(Watcher* w, uint16_t key) {
    // Keys from a page that does not hold them are dropped without an answer, as are those sent
    // before the welcome. Neither 0 nor DETACH_KEY reaches the door, whichever page sends it.
    if (w != holder_ || state_ != State::watching || key == 0 || key == DETACH_KEY) return;
    std::string body;
    put_u16(&body, key);
    queue(encode(MSG_KEY, body));
  }
  // What a page shows of the node's state, as JSON for that page.
  std::string state_for(const Watcher* w) const;

 private:
  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(reader_.space(), reader_.room()), [self](beast::error_code ec, size_t n) {
      if (!self->open()) return;
      if (ec) return self->end(State::ended, "the door on this node has ended");
      self->reader_.commit(n);
      Message m;
      MessageReader::Result r;
      bool changed = false;
      // One read may bring many messages. They are all applied first and announced once below, so
      // the pages get one new version for each read, not one for each message.
      while ((r = self->reader_.next(&m)) == MessageReader::Result::message) {
        if (!self->take(m, &changed)) return;
      }
      // With no room left, the next read would have an empty buffer and could make no progress, so
      // this ends the link just as a malformed message does.
      if (r == MessageReader::Result::malformed || self->reader_.room() == 0)
        return self->end(State::ended, "the door sent what this server does not understand");
      if (changed) self->screen_changed();
      self->read();
    });
  }

  // False when the link has ended over the message.
  bool take(const Message& m, bool* changed) {
    switch (m.kind) {
      case MSG_WELCOME:
        if (m.length < 1 || m.body[0] != PROTOCOL_VERSION) {
          end(State::ended, "the door speaks another version of the console protocol");
          return false;
        }
        title_.assign(reinterpret_cast<const char*>(m.body) + 1, m.length - 1);
        state_ = State::watching;
        welcome_timer_.cancel();
        states_changed();
        return true;
      case MSG_REFUSED:
        end(State::refused, std::string(reinterpret_cast<const char*>(m.body), m.length));
        return false;
      case MSG_CELLS: {
        // The body is the index of the first cell, two bytes, then two bytes for each cell. A body
        // of 8 bytes with first 100 gives count 3: cells 100 to 102, copied to byte 200 onward.
        // The bound below keeps the copy inside the screen.
        if (m.length < 2 || (m.length - 2) % 2 != 0) break;
        size_t first = get_u16(m.body), count = (m.length - 2) / 2;
        if (first + count > size_t(SCREEN_CELLS)) break;
        std::memcpy(screen_.cells + 2 * first, m.body + 2, count * 2);
        *changed = true;
        return true;
      }
      case MSG_CURSOR:
        if (!decode_cursor(m, &screen_.cursor)) break;
        *changed = true;
        return true;
      case MSG_SUSPEND:  // no terminal was passed, so no program asks for one; answer all the same
        queue(encode(MSG_SUSPENDED, nullptr, 0));
        return true;
      default:  // tones, and a later door's news
        return true;
    }
    end(State::ended, "the door sent what this server does not understand");
    return false;
  }

  void queue(const std::string& bytes) {
    // A message is dropped whole, so the door never gets part of one. Bytes already handed to the
    // socket, in sending_, do not count towards the bound.
    if (pending_.size() + bytes.size() > KEYS_PENDING_MAX) return;
    pending_ += bytes;
    write();
  }

  void write() {
    if (writing_ || pending_.empty() || !open()) return;
    writing_ = true;
    // The socket reads from sending_ until the write completes, so it must not change before then;
    // new messages gather in pending_ and go out together in the next write.
    sending_.swap(pending_);
    pending_.clear();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(sending_), [self](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->end(State::ended, "the door on this node has ended");
      self->write();
    });
  }

  void end(State state, std::string note);
  void screen_changed();
  void states_changed();

  Server& server_;
  std::string name_;
  local::socket socket_;
  asio::steady_timer welcome_timer_;
  MessageReader reader_{TERMINAL_MAX_BODY};
  State state_ = State::connecting;
  std::string title_, note_;
  Screen screen_;
  // Starts above a page's sent_version_ of 0, so a newly joined page counts as behind and gets the
  // whole screen even if nothing has changed.
  uint64_t version_ = 1;
  std::vector<Watcher*> watchers_;
  // Null when the keys are free. Cleared when its page leaves, so it does not outlive the watcher
  // it points to.
  Watcher* holder_ = nullptr;
  std::string pending_, sending_;
  bool writing_ = false;
};

namespace {

// Next: the page's TCP stream, or TLS over one.
template <class Next>
class PageSocket : public Watcher, public std::enable_shared_from_this<PageSocket<Next>> {
 public:
  PageSocket(Server& server, Next stream, std::string name)
      : server_(server), name_(std::move(name)), ws_(std::move(stream)), write_timer_(server.io()) {
    beast::error_code ec;
    // The address is taken now because a closed socket can no longer tell it, and other pages are
    // shown it while this one holds the keys.
    auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    who_ = ec ? std::string("an unknown address") : peer.address().to_string() + ":" + std::to_string(peer.port());
    ++server_.sysop_connections;
  }
  ~PageSocket() override { --server_.sysop_connections; }

  void run(Request request) {
    // The WebSocket stream keeps its own timeouts, set below; a deadline left on the TCP layer
    // would cut off a healthy page.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = HANDSHAKE_TIMEOUT;
    timeouts.idle_timeout = IDLE_TIMEOUT;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(PAGE_MESSAGE_MAX);
    ws_.auto_fragment(false);
    auto self = this->shared_from_this();
    ws_.async_accept(request, [self](beast::error_code ec) {
      if (ec) return;
      // The link is asked for only after the handshake, so a failed upgrade never opens a
      // connection to the door.
      self->link_ = self->server_.link(self->name_);
      if (self->link_->full()) {
        self->link_.reset();
        self->ws_.async_close(websocket::close_code::try_again_later, [self](beast::error_code) {});
        return;
      }
      // Joining comes before reading, so a page can take the keys only once the link knows it. The
      // first kick sends the state, since state_dirty_ starts true, and the screen follows when
      // that write completes.
      self->link_->join(self.get());
      self->read();
      self->kick();
    });
  }

  const std::string& who() const override { return who_; }
  void screen_changed() override { kick(); }
  void state_changed() override {
    state_dirty_ = true;
    kick();
  }

 private:
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(in_, [self](beast::error_code ec, size_t) {
      if (ec) return self->gone();
      // Pages send binary messages only; a text one is refused like a malformed one. Setting
      // closing_ first keeps kick from starting a write during the close.
      bool sound = self->ws_.got_binary() && self->take(static_cast<const uint8_t*>(self->in_.cdata().data()),
                                                         self->in_.size());
      self->in_.consume(self->in_.size());
      if (!sound) {
        self->closing_ = true;
        self->ws_.async_close(websocket::close_code::policy_error, [self](beast::error_code) { self->gone(); });
        return;
      }
      self->read();
    });
  }

  // False when the page sent what a page does not send.
  bool take(const uint8_t* p, size_t n) {
    messages_.clear();
    // The whole WebSocket message is checked before any part is acted on: a bad part at the end
    // means that none of its keys are sent.
    if (!link_ || !read_page_messages(p, n, &messages_)) return false;
    for (const PageMessage& m : messages_) {
      if (m.kind == PAGE_TAKE_KEYS) {
        // The keys did not change hands, so no one else is told; only this page gets a fresh
        // state, which names the holder.
        if (!link_->take_keys(this)) state_changed();
      } else if (m.kind == PAGE_LEAVE_KEYS) {
        link_->leave_keys(this);
      } else {
        link_->send_key(this, page_key(KeyKind(m.kind), m.value));
      }
    }
    return true;
  }

  // Sends what the page has not seen yet, one message at a time.
  void kick() {
    // Nothing is lost by returning while a write runs: the dirty flag and the version remember
    // what is owed, and the write's completion calls kick again.
    if (writing_ || closing_ || !link_) return;
    if (state_dirty_) {
      state_dirty_ = false;
      out_ = link_->state_for(this);
      ws_.text(true);
      return write();
    }
    // Checked after the state, so that a page hears why the link ended before its WebSocket is
    // closed.
    if (!link_->open()) {
      closing_ = true;
      auto self = this->shared_from_this();
      ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->gone(); });
      return;
    }
    if (sent_version_ == link_->version()) return;
    out_.clear();
    append_changes(link_->screen());
    sent_version_ = link_->version();
    // A cell may change and change back between two sends; the version has then moved on but there
    // is nothing to send.
    if (out_.empty()) return;
    ws_.binary(true);
    write();
  }

  void append_changes(const Screen& now) {
    // Before the first send no cell counts as the same, so the loop makes one run of the whole
    // screen.
    auto same = [&](int i) { return have_sent_ && std::memcmp(sent_.cells + 2 * i, now.cells + 2 * i, 2) == 0; };
    int cell = 0;
    while (cell < SCREEN_CELLS) {
      if (same(cell)) {
        ++cell;
        continue;
      }
      int end = cell + 1, last = cell;
      // last is the latest changed cell, and the run ends there, not at end. If cells 10 and 13
      // changed, end reaches 13 while 13 - 10 <= 3, and one run carries 10 to 13. If 10 and 14
      // changed, the loop stops at 14 and they go as two runs.
      while (end < SCREEN_CELLS && end - last <= RUN_GAP) {
        if (!same(end)) last = end;
        ++end;
      }
      std::string body;
      put_u16(&body, unsigned(cell));
      body.append(reinterpret_cast<const char*>(now.cells + 2 * cell), size_t(last + 1 - cell) * 2);
      out_ += encode(MSG_CELLS, body);
      cell = last + 1;
    }
    const host::CursorState& c = now.cursor;
    if (!have_sent_ || std::memcmp(&c, &sent_.cursor, sizeof c) != 0) {
      out_ += encode_cursor(c);
    }
    sent_ = now;
    have_sent_ = true;
  }

  void write() {
    writing_ = true;
    auto self = this->shared_from_this();
    write_timer_.expires_after(WRITE_TIMEOUT);
    write_timer_.async_wait([self](beast::error_code ec) {
      if (ec || !self->writing_) return;
      beast::error_code ignored;
      // Closing the socket makes the pending write fail, and its handler then calls gone().
      beast::get_lowest_layer(self->ws_).socket().close(ignored);  // the page has stopped reading
    });
    ws_.async_write(asio::buffer(out_), [self](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->write_timer_.cancel();
      if (ec) return self->gone();
      self->kick();
    });
  }

  void gone() {
    closing_ = true;
    // A failed read, a failed write and a finished close can each come here. Moving link_ out lets
    // only the first one leave, and the local pointer keeps the link alive until leave returns.
    if (auto link = std::move(link_)) link->leave(this);
  }

  // Held by reference and used in the destructor, so the server must outlive every page.
  Server& server_;
  std::string name_;
  std::string who_;
  websocket::stream<Next> ws_;
  asio::steady_timer write_timer_;
  beast::flat_buffer in_;
  std::shared_ptr<NodeLink> link_;
  Screen sent_;
  bool have_sent_ = false;
  uint64_t sent_version_ = 0;
  bool state_dirty_ = true;
  bool writing_ = false;
  bool closing_ = false;
  std::string out_;
  std::vector<PageMessage> messages_;
};

}  // namespace


// The page is removed before the others are told, so it gets no notice of its own leaving.
void NodeLink::leave(Watcher* w) {
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
  if (holder_ == w) {
    holder_ = nullptr;
    states_changed();
  }
  if (watchers_.empty() && open()) {
    // Nobody watches: the door's screen is its own again.
    state_ = State::ended;
    // The state was set first, so the handlers this aborts find the link closed and return without
    // reporting an error.
    beast::error_code ignored;
    socket_.close(ignored);
    welcome_timer_.cancel();
  }
}

bool NodeLink::take_keys(Watcher* w) {
  if (holder_ != nullptr && holder_ != w) return false;
  // The holder asking again gets true and causes no new notices.
  if (holder_ != w) {
    holder_ = w;
    states_changed();
  }
  return true;
}

void NodeLink::leave_keys(Watcher* w) {
  if (holder_ != w) return;
  holder_ = nullptr;
  states_changed();
}

std::string NodeLink::state_for(const Watcher* w) const {
  // Indexed by State, so the order must match the enum's. If page A holds the keys, A reads
  // "yours" while the others read "held" and A's address in place of the link's own note.
  static constexpr const char* NAMES[] = {"connecting", "watching", "refused", "ended"};
  std::string note = note_;
  const char* keys = holder_ == nullptr ? "free" : holder_ == w ? "yours" : "held";
  if (holder_ != nullptr && holder_ != w) note = "the keys are held by the page at " + holder_->who();
  return std::string("{\"state\":\"") + NAMES[int(state_)] + "\",\"title\":" + json_text(title_) +
         ",\"keys\":\"" + keys + "\",\"note\":" + json_text(note) + "}";
}

void NodeLink::end(State state, std::string note) {
  // The first ending wins: a later error, such as a read aborted by the close below, cannot
  // overwrite the state or its note.
  if (!open()) return;
  state_ = state;
  note_ = std::move(note);
  holder_ = nullptr;
  beast::error_code ignored;
  socket_.close(ignored);
  welcome_timer_.cancel();
  // Forgotten before the pages are told, so one that comes back gets a new link.
  server_.forget(name_, this);
  states_changed();
}

void NodeLink::screen_changed() {
  ++version_;
  // The loop runs over a copy, so it stays valid even if a watcher joins or leaves during its
  // callback.
  for (Watcher* w : std::vector<Watcher*>(watchers_)) w->screen_changed();
}

void NodeLink::states_changed() {
  for (Watcher* w : std::vector<Watcher*>(watchers_)) w->state_changed();
}

std::shared_ptr<NodeLink> Server::link(const std::string& name) {
  auto found = links_.find(name);
  if (found != links_.end()) {
    // An entry may still name a link that is closed but kept alive by a page or a handler; it is
    // passed over and replaced below.
    if (auto link = found->second.lock(); link && link->open()) return link;
  }
  auto link = std::make_shared<NodeLink>(*this, name);
  links_[name] = link;
  link->start();
  return link;
}

void Server::forget(const std::string& name, const NodeLink* link) {
  auto found = links_.find(name);
  if (found == links_.end()) return;
  auto held = found->second.lock();
  // The comparison protects a successor: an old link that ends late must not remove the newer one
  // under its name.
  if (!held || held.get() == link) links_.erase(found);
}

bool read_page_messages(const uint8_t* p, size_t n, std::vector<PageMessage>* out) {
  while (n > 0) {
    if (n < HEADER_BYTES) return false;
    uint8_t kind = p[0];
    size_t length = get_u16(p + 1);
    if (n < HEADER_BYTES + length) return false;
    const uint8_t* body = p + HEADER_BYTES;
    if (kind == uint8_t(KeyKind::character) && length == 4) {
      // The value comes as two 16-bit halves, the low one first: 0xF600 and 0x0001 make 0x1F600.
      // On a later false, messages already added stay in out, so the caller must not use them.
      out->push_back({.kind = kind, .value = uint32_t(get_u16(body)) | uint32_t(get_u16(body + 2)) << 16});
    } else if ((kind == uint8_t(KeyKind::function) || kind == uint8_t(KeyKind::keypad)) && length == 1) {
      out->push_back({.kind = kind, .value = body[0]});
    } else if ((kind == PAGE_TAKE_KEYS || kind == PAGE_LEAVE_KEYS) && length == 0) {
      out->push_back({.kind = kind, .value = 0});
    } else {
      return false;
    }
    p += HEADER_BYTES + length;
    n -= HEADER_BYTES + length;
  }
  return true;
}

void start_watch(Server& server, beast::tcp_stream stream, Request request, const std::string& name) {
  // The page is owned by no one here: the handlers that run() starts hold it, and it is destroyed
  // when the last of them finishes.
  std::make_shared<PageSocket<beast::tcp_stream>>(server, std::move(stream), name)->run(std::move(request));
}

void start_watch(Server& server, TlsStream stream, Request request, const std::string& name) {
  std::make_shared<PageSocket<TlsStream>>(server, std::move(stream), name)->run(std::move(request));
}

}  // namespace web
