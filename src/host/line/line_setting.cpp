// Reading a line setting's text into a LineSetting.
#include "host/line/line_setting.h"

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace host {
namespace {

// Turns the text of a line setting, such as fd:7,telnet,utf8, into a LineSetting, and writes such
// text for a line that is handed on. Parsing reads the options after the first comma, then matches
// the base before it against the table of kinds, whose entry supplies the reader for the rest.
// Everything is gathered in a local LineSetting that reaches the caller only when all checks have
// passed. The same two tables feed the refusal messages and the lists of forms, and the told_
// checks serve both reading and writing, so both directions keep the same limits.
std::string not_a_line_setting();

// HOST:PORT, HOST possibly in brackets ([::1]:23).
bool split_host_port(const std::string& text, std::string* host, std::string* port) {
  // The last colon splits, so the colons inside an IPv6 address stay with the host: [::1]:23 gives
  // [::1] and 23.
  size_t colon = text.rfind(':');
  // A missing port is refused here, but an empty host passes: :23 gives an empty host and port 23.
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return port->find_first_not_of("0123456789") == std::string::npos;
}

// A TCP port is 1 to 65535; 0 (any free port) only where the door listens.
bool port_in_range(const std::string& port, bool any_allowed) {
  // Leading zeros don't count towards the length: 00023 has two digits that matter. A port of
  // zeros alone has none, and stands for 0.
  size_t digits = port.find_first_not_of('0');
  if (digits == std::string::npos) return any_allowed;
  // The limit of five digits comes first, so atol never sees a number too large for it; 70000
  // passes that and fails the range.
  return port.size() - digits <= 5 && std::atol(port.c_str() + digits) <= 65535;
}

bool read_host_port(const std::string& text, const char* word, bool listening, LineSetting* s, std::string* why) {
  if (!split_host_port(text, &s->host, &s->port)) {
    *why = std::string("expected ") + word + "HOST:PORT";
    return false;
  }
  if (!port_in_range(s->port, listening)) {
    *why = "port " + s->port + (listening ? " is not 0 (any) or 1 to 65535" : " is not 1 to 65535");
    return false;
  }
  return true;
}

bool read_descriptor(const std::string& text, LineSetting* s, std::string* why) {
  // Nine digits at most keep atoi within an int, as 999999999 is below 2147483647. A sign or a
  // space is refused too.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    *why = "not a descriptor number";
    return false;
  }
  s->fd = std::atoi(text.c_str());
  // F_GETFD changes nothing and fails on a number that is not open, so a wrong descriptor is
  // refused while the setting is read.
  if (fcntl(s->fd, F_GETFD) < 0) {
    *why = "descriptor " + std::to_string(s->fd) + " is not open";
    return false;
  }
  return true;
}

// Only an empty name is refused; whether the device exists is not looked at here.
bool read_device(const std::string& text, LineSetting* s, std::string* why) {
  s->device = text;
  if (!text.empty()) return true;
  *why = not_a_line_setting();
  return false;
}

// Each kind's word, what the sysop writes after it, and the reader of that:
// the one list of kinds, which the refusal, --help and the tests of the
// sysop's pages read.
struct KindWord {
  const char* word;
  const char* rest;
  LineKind kind;
  // Null when the word is the whole setting; otherwise it gets the text after the word and fills
  // in its own fields, or sets *why and returns false.
  bool (*read)(const std::string& rest, LineSetting* s, std::string* why);
  const char* note;  // for --help, where the form alone says too little
};
// The order is the one the lists show. No word here begins another, so it does not affect which
// entry matches.
const KindWord KIND_WORDS[] = {
    {"stdio", "", LineKind::stdio, nullptr, nullptr},
    {"fd:", "N", LineKind::fd, read_descriptor, nullptr},
    {"tcp-listen:", "HOST:PORT", LineKind::tcp_listen,
     [](const std::string& rest, LineSetting* s, std::string* why) {
       return read_host_port(rest, "tcp-listen:", true, s, why);
     },
     nullptr},
    {"tcp-connect:", "HOST:PORT", LineKind::tcp_connect,
     [](const std::string& rest, LineSetting* s, std::string* why) {
       return read_host_port(rest, "tcp-connect:", false, s, why);
     },
     nullptr},
    {"ws-listen:", "HOST:PORT", LineKind::ws_listen,
     [](const std::string& rest, LineSetting* s, std::string* why) {
       return read_host_port(rest, "ws-listen:", true, s, why);
     },
     "a web page's WebSocket"},
    {"tty:", "DEVICE", LineKind::tty, read_device, nullptr},
};

// The options that choose the caller's terminal's character set.
struct CharsetWord {
  const char* word;
  Charset charset;
};
// The first entry is also what charset_word falls back to, and the message below finds it by
// address to leave out the separator.
const CharsetWord CHARSET_WORDS[] = {
    {"utf8", Charset::utf8},
    {"cp437", Charset::cp437},
    {"detect", Charset::detect},
};

std::string not_a_line_setting() {
  std::string text = "not a line setting (" + line_kind_list(false, nullptr) + ", optionally with ,telnet and one of ";
  for (const CharsetWord& c : CHARSET_WORDS) text += std::string(&c == CHARSET_WORDS ? "," : ", ,") + c.word;
  return text + ")";
}

bool read_base(const std::string& base, LineSetting* s, std::string* why) {
  for (const KindWord& k : KIND_WORDS) {
    std::string word = k.word;
    bool whole = k.read == nullptr;
    // A word without a reader must match exactly, so stdiox is refused; the others need only match
    // at the start, and fd:7 hands 7 to its reader.
    if (whole ? base != word : base.compare(0, word.size(), word) != 0) continue;
    s->kind = k.kind;
    return whole || k.read(base.substr(word.size()), s, why);
  }
  *why = not_a_line_setting();
  return false;
}

// What a caller told the server before the door: size=COLSxROWS, term=TYPE.
bool read_told(const std::string& option, LineSetting* s) {
  // Both size= and term= are five characters long, so one cut serves both and the first letter
  // tells them apart.
  std::string value = option.substr(5);
  if (option[0] == 't') {
    if (!told_type_plain(value)) return false;
    s->told_type = value;
    return true;
  }
  size_t x = value.find('x');
  // One to three digits must stand on each side of a single x. For 80x25, x is at 2 and 5 - 2 - 1
  // leaves two digits for the rows.
  if (x == std::string::npos || x == 0 || x > 3 || value.size() - x - 1 > 3 || value.size() == x + 1 ||
      value.find_first_not_of("0123456789x") != std::string::npos || value.find('x', x + 1) != std::string::npos)
    return false;
  // The first atoi stops at the x, so 80x25 gives 80 without cutting the text.
  int columns = std::atoi(value.c_str()), rows = std::atoi(value.c_str() + x + 1);
  if (!told_size_fits(columns, rows)) return false;
  s->told_columns = columns;
  s->told_rows = rows;
  return true;
}

// The options after the base; false with a message for others, for one
// given twice and for two character sets.
bool read_options(const std::string& text, LineSetting* s, std::string* error) {
  bool charset_given = false;
  std::string charset_word;
  // Here `at` is the comma before the option. In fd:7,telnet it is 4, no further comma follows,
  // and the option runs to the end. A trailing comma gives an empty option, refused as unknown.
  for (size_t at = text.find(','); at != std::string::npos;) {
    size_t next = text.find(',', at + 1);
    std::string option = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    // Moved on before the checks, since the branches below leave by continue.
    at = next;
    const std::string head = "line setting '" + text + "': ";
    if (option == "telnet") {
      if (s->telnet) {
        *error = head + "option 'telnet' given twice";
        return false;
      }
      s->telnet = true;
      continue;
    }
    if (option == "ws") {
      if (s->websocket) {
        *error = head + "option 'ws' given twice";
        return false;
      }
      s->websocket = true;
      continue;
    }
    if (option.rfind("size=", 0) == 0 || option.rfind("term=", 0) == 0) {
      if (!read_told(option, s)) {
        *error = head + "option '" + option + "' is not size=COLSxROWS (20 to 255 by 2 to 255) or term=TYPE";
        return false;
      }
      continue;
    }
    if (option.rfind("peer=", 0) == 0) {
      std::string peer = option.substr(5);
      if (!told_peer_plain(peer)) {
        *error = head + "option '" + option + "' is not peer=HOST:PORT";
        return false;
      }
      s->told_peer = peer;
      continue;
    }
    Charset charset;
    if (!charset_named(option, &charset)) {
      *error = head + "unknown option '" + option + "'";
      return false;
    }
    // Compared by having been given, not by value, so naming the same set twice is refused as
    // well.
    if (charset_given) {
      *error = head + (option == charset_word ? "option '" + option + "' given twice"
                                              : "options '" + charset_word + "' and '" + option +
                                                    "' both choose the terminal's character set");
      return false;
    }
    charset_given = true;
    charset_word = option;
    s->charset = charset;
  }
  return true;
}

}  // namespace

std::vector<std::string> line_kind_forms() {
  std::vector<std::string> forms;
  for (const KindWord& k : KIND_WORDS) forms.push_back(std::string(k.word) + k.rest);
  return forms;
}

std::vector<std::string> line_charset_options() {
  std::vector<std::string> options;
  for (const CharsetWord& c : CHARSET_WORDS) options.push_back(std::string(",") + c.word);
  return options;
}

bool charset_named(const std::string& word, Charset* charset) {
  for (const CharsetWord& c : CHARSET_WORDS)
    if (word == c.word) {
      *charset = c.charset;
      return true;
    }
  return false;
}

const char* charset_word(Charset charset) {
  for (const CharsetWord& c : CHARSET_WORDS)
    if (c.charset == charset) return c.word;
  return CHARSET_WORDS[0].word;
}

// With `last`, that text takes the final " or " and the kinds are parted by commas alone; with
// null, the " or " goes before the table's last kind.
std::string line_kind_list(bool with_notes, const char* last) {
  std::string list;
  for (const KindWord& k : KIND_WORDS) {
    if (!list.empty()) list += !last && &k == std::end(KIND_WORDS) - 1 ? " or " : ", ";
    list += std::string(k.word) + k.rest;
    if (with_notes && k.note) list += std::string(" (") + k.note + ")";
  }
  return last ? list + " or " + last : list;
}

bool parse_line_setting(const std::string& text, LineSetting* setting, std::string* error) {
  LineSetting s;
  s.text = text;
  // Options are read first, so a text wrong in both parts is refused for its option. On any
  // failure *setting stays as it was.
  if (!read_options(text, &s, error)) return false;
  std::string why;
  if (!read_base(text.substr(0, text.find(',')), &s, &why)) {
    *error = "line setting '" + text + "': " + why;
    return false;
  }
  // Checked only now, because the kind is not known while the options are read.
  if (s.websocket && (s.kind != LineKind::fd || s.telnet)) {
    *error = "line setting '" + text + "': option 'ws' is for an fd:N line without telnet";
    return false;
  }
  *setting = s;
  return true;
}

// The character set goes into the field but not into the text, which names just the descriptor and
// telnet.
LineSetting descriptor_line_setting(int fd, bool telnet, Charset charset) {
  LineSetting s;
  s.kind = LineKind::fd;
  s.fd = fd;
  s.telnet = telnet;
  s.charset = charset;
  s.text = "fd:" + std::to_string(fd) + (telnet ? ",telnet" : "");
  return s;
}

bool told_size_fits(int columns, int rows) { return columns >= 20 && columns <= 255 && rows >= 2 && rows <= 255; }

// A comma is not among the accepted characters: it would end the option when the type is written
// into a setting's text.
bool told_type_plain(const std::string& type) {
  if (type.empty() || type.size() > 40) return false;
  for (char c : type)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.+/", c)) return false;
  return true;
}

// Tests the length and the characters, not the form: digits, hex letters, dots, colons and
// brackets cover numeric IPv4 and IPv6 addresses with a port, while most host names fail.
bool told_peer_plain(const std::string& peer) {
  return !peer.empty() && peer.size() <= 64 &&
         peer.find_first_not_of("0123456789abcdefABCDEF.:[]") == std::string::npos;
}

// Descriptor 7 with telnet, utf8, 80 by 25 and type ansi gives
// fd:7,telnet,utf8,size=80x25,term=ansi, followed by the peer if it is plain.
std::string handed_line_setting(const HandedLine& line) {
  std::string text = "fd:" + std::to_string(line.fd) + (line.telnet ? ",telnet" : "") + (line.web_page ? ",ws" : "") +
                     "," + charset_word(line.charset);
  // A size, type or peer that fails its check is left out, because parse_line_setting would refuse
  // the whole text for it.
  if (line.telnet && told_size_fits(line.columns, line.rows))
    text += ",size=" + std::to_string(line.columns) + "x" + std::to_string(line.rows);
  if (line.telnet && told_type_plain(line.type)) text += ",term=" + line.type;
  if (told_peer_plain(line.peer)) text += ",peer=" + line.peer;
  return text;
}

}  // namespace host
