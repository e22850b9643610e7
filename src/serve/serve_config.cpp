// Reading the door server's configuration: one statement a line, '#' starts
// a comment, words separated by blanks. A `board TAG` line opens a board;
// the board's own lines (name, quota, secret-file, ssh-key, disabled)
// follow it, until the next board.
#include "serve/serve_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "serve/ssh_caller.h"

namespace serve {
namespace {

// Turns the configuration's text into a ServeConfig and a list of errors. read_serve_config() cuts
// the file into bounded lines, strips and splits them, and gives each to Reader::statement(),
// which stores simple settings itself and passes listeners and board lines on. A faulty statement
// adds an error with its line and reading goes on, so one pass can report many. Reader::finish()
// runs last, for what only the whole file can show. The configuration is returned even with
// errors, so a caller must look at the list before using it.
constexpr int MINUTES_MAX = 1440;
constexpr size_t LINE_MAX_BYTES = 8192;
constexpr size_t FILE_MAX_BYTES = 1 << 20;
constexpr size_t TAG_MAX = 16;
constexpr size_t SECRET_MIN = 16, SECRET_MAX = 256;

// Used only by looks_like_serve_config(); statement() has its own chain of tests, so a new
// top-level word belongs in both. Words that only a board takes, such as quota, are left out
// because they cannot open a file.
const char* const TOP_WORDS[] = {"door", "nodes", "node-count", "name", "guest", "log", "listen", "board", "status", "grace"};

// The state of one pass over one file. errors must be set before the first statement, since
// error() writes through it unchecked.
struct Reader {
  std::string dir;  // the configuration's folder: relative paths start there
  ServeConfig config;
  std::vector<ConfigError>* errors = nullptr;
  // 0 stands for a finding about the file as a whole.
  int line = 0;
  // Points into config.boards, so that vector must not reallocate while lines are read.
  Board* board = nullptr;  // the board whose lines follow
  // Set when the word appears, even if its line is faulty, so finish() does not also call the line
  // missing.
  bool door_seen = false, nodes_seen = false, count_seen = false;

  void error(const std::string& text) { errors->push_back({.line = line, .text = text}); }

  // A folder is named without its last separator: "nodes ." and "nodes n/"
  // then give N/DOOR32.SYS beneath it with one separator between.
  std::string path(const std::string& word) const {
    // Joined to dir, an empty word would become the folder itself; kept empty, it still means that
    // nothing was named.
    if (word.empty()) return word;
    std::string p = word[0] == '/' ? word : (std::filesystem::path(dir) / word).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  }

  // A whole number from low to high; an error naming `what` otherwise.
  bool number(const std::string& word, int low, int high, const char* what, int* value) {
    // Six digits at most keeps std::stoi within an int, and the digit test refuses signs. On
    // failure *value is untouched, so callers that ignore the result keep the default.
    bool digits = !word.empty() && word.size() <= 6 && word.find_first_not_of("0123456789") == std::string::npos;
    int n = digits ? std::stoi(word) : -1;
    if (!digits || n < low || n > high) {
      error(std::string(what) + " '" + word + "' is not a number from " + std::to_string(low) + " to " +
            std::to_string(high));
      return false;
    }
    *value = n;
    return true;
  }

  void read_listener(const std::vector<std::string>& words);
  void read_board_line(const std::string& word, const std::vector<std::string>& words, const std::string& rest);
  void read_secret(const std::string& file);
  void statement(const std::vector<std::string>& words, const std::string& rest);
  void finish();
};

// One table read both ways: read_listener() looks up a kind by its word, kind_word() a word by its
// kind.
struct KindName {
  const char* word;
  ListenerKind kind;
};
constexpr KindName KINDS[] = {
    {"telnet", ListenerKind::telnet},
    {"rlogin", ListenerKind::rlogin},
    {"ssh", ListenerKind::ssh},
    {"ws", ListenerKind::ws},
};

// HOST:PORT, HOST possibly in brackets ([::1]:23).
bool split_host_port(const std::string& text, std::string* host, std::string* port) {
  // The last colon divides, so an IPv6 host keeps its own: "[::1]:23" gives host "::1" and port
  // "23".
  size_t colon = text.rfind(':');
  // Refuses an empty host, an empty port and a port of more than five characters, which keeps
  // std::stoi below in range. Later tests can still fail after *host and *port are written.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon + 6 < text.size()) return false;
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  if (port->find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(*port) <= 65535;
}

// A bad kind or address drops the listener; a bad option is reported but the listener is still
// added, so finish() can check its address too.
void Reader::read_listener(const std::vector<std::string>& words) {
  if (words.size() < 3) {
    error("expected 'listen KIND HOST:PORT [public] [disabled] [proxy] [socket=NAME] [minutes=N] [charset=...]'");
    return;
  }
  Listener l;
  l.line = line;
  const KindName* kind = nullptr;
  for (const KindName& k : KINDS)
    if (words[1] == k.word) kind = &k;
  if (!kind) {
    error("listener kind '" + words[1] + "' is none of telnet, rlogin, ssh, ws");
    return;
  }
  l.kind = kind->kind;
  if (!split_host_port(words[2], &l.host, &l.port)) {
    error("'" + words[2] + "' is not HOST:PORT (a port from 0 to 65535)");
    return;
  }
  // Options may come in any order, and a later one replaces an earlier one of the same name.
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "public") {
      l.is_public = true;
    } else if (w == "disabled") {
      l.disabled = true;
    } else if (w == "proxy") {
      l.proxy = true;
    } else if (w.rfind("socket=", 0) == 0 && w.size() > 7 && w.size() <= 7 + 255) {
      l.socket_name = w.substr(7);
    } else if (w.rfind("minutes=", 0) == 0) {
      // number() reports its own error, and the listener then keeps its default minutes.
      number(w.substr(8), 1, MINUTES_MAX, "minutes", &l.minutes);
    } else if (w.rfind("charset=", 0) == 0) {
      std::string c = w.substr(8);
      if (!host::charset_named(c, &l.charset)) {
        std::string words;
        for (const std::string& option : host::line_charset_options())
          words += (words.empty() ? "" : ", ") + option.substr(1);
        error("charset '" + c + "' is none of " + words);
      }
    } else if (w.rfind("host-key=", 0) == 0 && l.kind == ListenerKind::ssh) {
      l.host_key = path(w.substr(9));
    } else {
      error("unknown listener option '" + w + "'");
    }
  }
  // Tested after the loop because `public` may be the last word on the line.
  if ((l.kind == ListenerKind::telnet || l.kind == ListenerKind::ws) && !l.is_public)
    error(std::string("a ") + kind_word(l.kind) + " listener cannot tell one board from another: mark it public");
  // An explicit host-key wins. Otherwise port 2222 gives ssh_host_key_2222 in the configuration's
  // folder.
  if (l.kind == ListenerKind::ssh && l.host_key.empty())
    l.host_key = path("ssh_host_key_" + l.port);
  config.listeners.push_back(l);
}

// Needs an open board. Its secret is set only at the end, once every test has passed, so a refused
// file leaves it as it was.
void Reader::read_secret(const std::string& file) {
  // Opened without waiting, so a FIFO or a device named here cannot hold
  // the server at a start or a reload; only a plain file is taken.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error("secret file " + file + ": " + std::strerror(errno));
    return;
  }
  struct stat st;
  // Asked of the open descriptor, not the path, so the file that is checked is the one that is
  // read even if the name is replaced meanwhile.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A secret others can read is no secret.
  bool private_to_us = regular && !(st.st_mode & (S_IRWXG | S_IRWXO));
  // The first line, no further than the longest secret and its line end.
  char head[SECRET_MAX + 2];
  // The buffer holds 258 bytes: 256 for the longest secret and two for CR LF. An unbroken line of
  // 257 characters therefore still shows as too long.
  ssize_t n = private_to_us ? ::read(fd, head, sizeof head) : 0;
  ::close(fd);
  // This comes before the permission test because private_to_us is false for anything but a plain
  // file, and would give the wrong message.
  if (!regular) {
    error("secret file " + file + " is not a plain file");
    return;
  }
  if (!private_to_us) {
    error("secret file " + file + " may be read by others: make it 0600");
    return;
  }
  // A failed read counts as an empty secret, which the length test below refuses.
  std::string secret(head, size_t(n > 0 ? n : 0));
  secret = secret.substr(0, secret.find('\n'));
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
  bool plain = true;
  // Bytes above 127 fail whether char is signed or not: negative ones at the first comparison, the
  // others at the second.
  for (char c : secret) plain = plain && c > ' ' && c < 127;
  if (!plain || secret.size() < SECRET_MIN || secret.size() > SECRET_MAX) {
    error("secret file " + file + ": the first line must be " + std::to_string(SECRET_MIN) + " to " +
          std::to_string(SECRET_MAX) + " printable characters without blanks");
    return;
  }
  board->secret = secret;
}

// Called only with a board open and one of its five words. A name is taken from `rest`, not from
// `words`, so blanks inside it stay as written.
void Reader::read_board_line(const std::string& word, const std::vector<std::string>& words, const std::string& rest) {
  if (word == "name") {
    if (rest.empty()) error("expected 'name TEXT'");
    else if (rest.size() > 60) error("a board's name is at most 60 characters");
    else board->name = rest;
  } else if (word == "quota") {
    if (words.size() != 2) error("expected 'quota N'");
    else number(words[1], 1, NODES_MAX, "quota", &board->quota);
  } else if (word == "disabled") {
    board->disabled = true;
  } else if (word == "secret-file") {
    // Only a secret that was accepted blocks another; after a refused file a second secret-file
    // line is still read.
    if (words.size() != 2) error("expected 'secret-file FILE'");
    else if (!board->secret.empty()) error("board " + board->tag + " has a secret already");
    else read_secret(path(words[1]));
  } else if (word == "ssh-key") {
    // The key's comment is dropped, and a board may have several keys, one a line.
    if (words.size() < 3) error("expected 'ssh-key TYPE BASE64 [COMMENT]'");
    else if (!ssh_key_usable(words[1] + " " + words[2])) error("'" + words[1] + " " + words[2].substr(0, 12) + "...' is not an SSH public key");
    else board->ssh_keys.push_back(words[1] + " " + words[2]);
  }
}

// Handles one non-empty line; `rest` is the text after the first word. The order of tests matters
// for `name`, which is the server's while no board is open and the board's afterwards.
void Reader::statement(const std::vector<std::string>& words, const std::string& rest) {
  const std::string& w = words[0];
  auto one = [&](std::string* into, bool is_path) {
    if (words.size() != 2) {
      error("expected '" + w + " " + (is_path ? "FILE" : "WORD") + "'");
      return;
    }
    *into = is_path ? path(words[1]) : words[1];
  };
  if (w == "door") {
    door_seen = true;
    one(&config.door_config, true);
    // Checked while reading, so a missing door configuration is reported with its line and not at
    // the first caller.
    if (!config.door_config.empty() && ::access(config.door_config.c_str(), R_OK) != 0)
      error("the door's configuration " + config.door_config + ": " + std::strerror(errno));
  } else if (w == "nodes") {
    // The folder need not exist yet: Nodes::prepare() makes it.
    nodes_seen = true;
    one(&config.nodes_dir, true);
  } else if (w == "node-count") {
    count_seen = true;
    if (words.size() != 2) error("expected 'node-count N'");
    else number(words[1], 1, NODES_MAX, "node-count", &config.node_count);
  } else if (w == "name" && !board) {
    if (rest.empty() || rest.size() > 60) error("expected 'name TEXT' of at most 60 characters");
    else config.name = rest;
  } else if (w == "guest") {
    if (rest.empty() || rest.size() > 30) error("expected 'guest NAME' of at most 30 characters");
    else config.guest = rest;
  } else if (w == "log") {
    one(&config.log_file, true);
  } else if (w == "grace") {
    if (words.size() != 2) error("expected 'grace SECONDS'");
    else number(words[1], 0, 86400, "grace", &config.grace_seconds);
  } else if (w == "status") {
    if (words.size() != 2 || !split_host_port(words[1], &config.status_host, &config.status_port))
      error("expected 'status HOST:PORT' (a port from 0 to 65535)");
    config.status_line = line;
  } else if (w == "listen") {
    read_listener(words);
  } else if (w == "board") {
    // Closes the board before, so that the lines under a refused tag are not written into it.
    board = nullptr;
    if (words.size() != 2) {
      error("expected 'board TAG'");
      return;
    }
    const std::string& tag = words[1];
    bool plain = tag.size() <= TAG_MAX;
    // The cast matters: std::isalnum is undefined for a negative char.
    for (char c : tag) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (!plain) {
      error("board tag '" + tag + "' must be 1 to 16 letters, digits, '-' or '_'");
      return;
    }
    if (config.board(tag)) {
      error("board " + tag + " is defined twice");
      return;
    }
    Board b;
    b.tag = tag;
    // The tag serves as the name until a `name` line replaces it. Nodes::take() compares this name
    // with the drop files of an earlier server's nodes when it counts a quota.
    b.name = tag;
    b.line = line;
    config.boards.push_back(b);
    board = &config.boards.back();
  } else if (board && (w == "name" || w == "quota" || w == "disabled" || w == "secret-file" || w == "ssh-key")) {
    read_board_line(w, words, rest);
  } else if (w == "quota" || w == "disabled" || w == "secret-file" || w == "ssh-key") {
    error("'" + w + "' belongs to a board: write it after a 'board TAG' line");
  } else {
    error("unknown statement '" + w + "'");
  }
}

// Must run after the last line. `line` is moved to the entry at fault before each error, and back
// to 0 for findings that no single line causes.
void Reader::finish() {
  line = 0;
  if (!door_seen) error("no 'door FILE' line names the door's configuration");
  if (!nodes_seen) error("no 'nodes DIRECTORY' line names the nodes folder");
  if (!count_seen) error("no 'node-count N' line gives the number of nodes");
  if (config.listeners.empty()) error("no 'listen KIND HOST:PORT' line: the server would take no caller");
  bool needs_boards = false;
  // telnet and ws are left out because read_listener() has already reported them when they are not
  // public.
  for (const Listener& l : config.listeners) needs_boards = needs_boards || (!l.is_public && l.kind != ListenerKind::telnet && l.kind != ListenerKind::ws);
  for (const Board& b : config.boards) {
    line = b.line;
    // Without a node-count line there is only the default to compare with, and the missing line
    // has its own error.
    if (b.quota > config.node_count && count_seen)
      error("board " + b.tag + "'s quota " + std::to_string(b.quota) + " is more than the " +
            std::to_string(config.node_count) + " nodes");
    if (b.secret.empty() && b.ssh_keys.empty()) error("board " + b.tag + " has no secret-file and no ssh-key");
  }
  line = 0;
  if (needs_boards && config.boards.empty()) error("a listener that is not public takes boards, and none is defined");
  // Each address with the first line it is on: a set, so many listeners
  // cost no more than their reading.
  std::map<std::pair<std::string, std::string>, int> taken;
  for (const Listener& l : config.listeners) {
    // Port 0 lets the system choose a free port, so several such listeners do not clash.
    if (l.port == "0") continue;
    auto [first, fresh] = taken.emplace(std::make_pair(l.host, l.port), l.line);
    if (fresh) continue;
    line = l.line;
    error("address " + l.host + ":" + l.port + " is taken by line " + std::to_string(first->second));
  }
}

// Extraction from the stream skips runs of blanks, so no word is empty.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The line without its comment and its outer blanks: every byte the words
// are split at, so a line of form feeds is as blank as one of spaces.
std::string statement_text(std::string text) {
  const char* blanks = " \t\n\v\f\r";
  // A '#' cuts the line even inside a word or a name: "name Inn #2" leaves "name Inn".
  if (size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

const char* kind_word(ListenerKind kind) {
  for (const KindName& k : KINDS)
    if (k.kind == kind) return k.word;
  return "?";
}

// Tags match exactly, case included, and disabled boards are found too. The pointer is into
// `boards` and lasts only as long as that vector is unchanged.
const Board* ServeConfig::board(const std::string& tag) const {
  for (const Board& b : boards)
    if (b.tag == tag) return &b;
  return nullptr;
}

// Adds to *errors, which must not be null, and does not clear it.
ServeConfig read_serve_config(const std::string& path, std::vector<ConfigError>* errors) {
  Reader r;
  r.errors = errors;
  r.config.file = path;
  std::error_code ec;
  // Made absolute first, because a bare file name has an empty parent and relative paths would
  // lose their folder.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  r.dir = absolute.parent_path().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors->push_back({.line = 0, .text = std::string("cannot read it: ") + std::strerror(errno)});
    return r.config;
  }
  // Boards are pointed at while their lines follow: keep the vector still.
  r.config.boards.reserve(256);
  // Read a byte at a time to a bound: a line is kept no longer than its
  // limit, and a file named by mistake (an image, /dev/zero) is read no
  // further than any configuration could be.
  size_t total = 0;
  for (std::string text;; text.clear()) {
    bool too_long = false;
    int c = 0;
    while ((c = in.get()) != EOF && c != '\n' && total < FILE_MAX_BYTES) {
      ++total;
      // The excess is read but not kept, so the next line starts in the right place and line
      // numbers stay true.
      if (text.size() < LINE_MAX_BYTES) text += char(c);
      else too_long = true;
    }
    // Ends only when nothing came before the end of the file; a last line without a line end is
    // still handled, and the next round stops here.
    if (c == EOF && text.empty() && !too_long) break;
    ++r.line;
    if (total >= FILE_MAX_BYTES) {
      r.error("the file is longer than " + std::to_string(FILE_MAX_BYTES) + " bytes: the rest is not read");
      break;
    }
    ++total;  // its line end
    if (too_long) {
      r.error("line longer than " + std::to_string(LINE_MAX_BYTES) + " bytes");
      continue;
    }
    std::string s = statement_text(text);
    if (s.empty()) continue;
    std::vector<std::string> words = split_words(s);
    // The first word starts at offset 0 because s is already trimmed: "name  The  Inn" leaves "The
    // Inn".
    std::string rest = statement_text(s.substr(words[0].size()));
    // Stops before a push_back that would move the vector and leave Reader::board pointing at
    // freed memory.
    if (r.config.boards.size() == r.config.boards.capacity() && words[0] == "board") {
      r.error("more than " + std::to_string(r.config.boards.capacity()) + " boards");
      continue;
    }
    r.statement(words, rest);
  }
  // Reached after an overlong file too, so whatever was read before the bound is still checked.
  r.finish();
  return r.config;
}

// Judges by the first line that is neither blank nor a comment: it needs a word from TOP_WORDS and
// at least one more after it. Blank and comment lines count towards the hundred, after which the
// answer is false.
bool looks_like_serve_config(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (std::string text; lines < 100 && std::getline(in, text); ++lines) {
    std::string s = statement_text(text);
    if (s.empty()) continue;
    std::vector<std::string> words = split_words(s);
    if (words.size() < 2) return false;
    for (const char* w : TOP_WORDS)
      if (words[0] == w) return true;
    return false;
  }
  return false;
}

}  // namespace serve
