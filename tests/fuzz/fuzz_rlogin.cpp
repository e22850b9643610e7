// Feeds arbitrary bytes to the reading of a board's rlogin opening, split
// where the first byte says, as a connection's reads may split it, then
// through the board's name for its caller and the board's key check, as the
// server takes them. The opening is read whole again at each read: where it
// ends, and what it says, must not depend on the splitting or on the bytes
// after it, and the reading must decide within the three fields' bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/board_login.h"
#include "serve/nodes.h"
#include "serve/serve_config.h"

namespace {

const char SECRET[] = "0123456789abcdef0123";

const serve::ServeConfig& config() {
  static const serve::ServeConfig c = [] {
    serve::ServeConfig made;
    made.boards.push_back({.tag = "HALL", .name = "Hall", .secret = SECRET});
    // A board that calls only through ssh: no secret to match.
    made.boards.push_back({.tag = "KEYS", .name = "Keys", .ssh_keys = {"ssh-ed25519 AAAA"}});
    return made;
  }();
  return c;
}

void check(bool holds) {
  if (!holds) abort();
}

// The longest opening: its NUL, then three fields each with its NUL.
constexpr size_t OPENING_MAX = 1 + 3 * (serve::RLOGIN_FIELD_MAX + 1);

struct Read {
  serve::Opening opening = serve::Opening::more;
  serve::RloginStart start;
  size_t used = 0;
};

Read read_prefix(const std::string& bytes, size_t n) {
  Read r;
  r.opening = serve::read_rlogin_start(bytes.substr(0, n), &r.start, &r.used);
  return r;
}

bool same(const Read& a, const Read& b) {
  if (a.opening != b.opening) return false;
  if (a.opening != serve::Opening::done) return true;
  return a.used == b.used && a.start.client_user == b.start.client_user &&
         a.start.server_user == b.start.server_user && a.start.terminal == b.start.terminal;
}

void check_board_user(const std::string& user) {
  std::string tag, name;
  bool named = serve::split_board_user(user, &tag, &name);
  size_t close = user.find(']');
  check(named == (!user.empty() && user[0] == '[' && close != std::string::npos && close >= 2));
  if (!named) return;
  check("[" + tag + "]" + name == user && tag.find(']') == std::string::npos);
}

void check_name(const std::string& raw) {
  std::string name = serve::plain_name(raw);
  check(name.size() <= 30 && serve::plain_name(name) == name);
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    check(u >= ' ' && u != 127 && c != '"' && c != '\\');
  }
  check(name.empty() || (name.front() != ' ' && name.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t split = data[0] * 2654435761u + 1;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Where the whole reading decides, a byte at a time.
  Read first;
  size_t decided = 0;
  for (size_t n = 1; n <= bytes.size() && n <= OPENING_MAX + 1; ++n) {
    first = read_prefix(bytes, n);
    if (first.opening != serve::Opening::more) {
      decided = n;
      break;
    }
  }
  if (decided == 0) check(bytes.size() <= OPENING_MAX);
  if (first.opening == serve::Opening::done) {
    check(first.used == decided && bytes[decided - 1] == '\0');
    for (const std::string* field : {&first.start.client_user, &first.start.server_user, &first.start.terminal})
      check(field->size() <= serve::RLOGIN_FIELD_MAX && field->find('\0') == std::string::npos);
    check(first.start.terminal.find('/') == std::string::npos);
  }

  // The server's reads: the opening so far, read again at each.
  std::string so_far;
  Read last;
  size_t at = 0;
  while (at < bytes.size()) {
    split = split * 1103515245u + 12345u;
    size_t n = 1 + (split >> 16) % 64;
    if (n > bytes.size() - at) n = bytes.size() - at;
    so_far.append(bytes, at, n);
    at += n;
    last.opening = serve::read_rlogin_start(so_far, &last.start, &last.used);
    if (last.opening != serve::Opening::more) break;
  }
  check(same(last, first));
  if (last.opening == serve::Opening::more) check(decided == 0);
  if (last.opening != serve::Opening::done) return 0;

  // The board's caller, as the server admits it.
  const serve::RloginStart& start = last.start;
  check_board_user(start.server_user);
  check_name(start.server_user);
  std::string tag, name;
  if (serve::split_board_user(start.server_user, &tag, &name)) {
    check_name(name);
    const serve::Board* board = config().board(tag);
    bool admitted = board && serve::same_secret(start.client_user, board->secret);
    check(admitted == (tag == "HALL" && start.client_user == SECRET));
  }
  // The key check itself, on any two strings: equal, and a key at all.
  const std::string& offered = start.client_user;
  const std::string& key = start.terminal;
  check(serve::same_secret(offered, key) == (!key.empty() && offered == key));
  check(!serve::same_secret(key + key, key));
  return 0;
}
