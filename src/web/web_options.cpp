// The web server's command line, and its token.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "web/web_server.h"

namespace web {

namespace {

// read_token_file's error text names this limit as a plain number, so the two must change
// together.
constexpr size_t TOKEN_MAX = 4096;
// make_token writes each byte as two hex digits, so a token made here is 64 characters long, well
// under TOKEN_MAX.
constexpr size_t TOKEN_BYTES = 32;
constexpr size_t HOST_NAME_MAX_LENGTH = 253;

// HOST:PORT, HOST possibly in brackets ([::1]:8080).
bool parse_listen(const std::string& text, Options* options, std::string* error) {
  // The last colon parts host from port, because an IPv6 address has colons of its own: [::1]:8080
  // splits into [::1] and 8080. With no colon both parts stay empty and the check below refuses
  // the text.
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The tests run left to right: by the time std::stoul is reached the port is one to five digits,
  // so it can neither throw nor overflow. 65536 passes the length test and fails the last one.
  if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    *error = "--listen " + text + ": expected HOST:PORT, the port 0 (any) to 65535";
    return false;
  }
  // make_address reads only numeric addresses and looks no names up, so this one name is
  // translated by hand, to IPv4.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  options->address = asio::ip::make_address(host, ec);
  if (ec) {
    *error = "--listen " + text + ": " + host + " is not an IP address";
    return false;
  }
  options->port = static_cast<unsigned short>(std::stoul(port));
  return true;
}

// A name a browser may put in Host: a DNS name or an IP address, without
// a port; kept in lower case, an IPv6 address without its brackets.
bool parse_allowed_host(const std::string& text, Options* options, std::string* error) {
  std::string name = text;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  boost::system::error_code ec;
  asio::ip::make_address(name, ec);
  bool dns = !name.empty() && name.size() <= HOST_NAME_MAX_LENGTH &&
             name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
  // Either reading is enough. The colons of an IPv6 address fail the DNS alphabet but parse as an
  // address; a name with a port, such as host:80, fails both.
  if (ec && !dns) {
    *error = "--allow-host " + text + ": expected a host name or an IP address, without a port";
    return false;
  }
  options->allowed_hosts.push_back(name);
  return true;
}

}  // namespace

// Every check is made on the open descriptor, so it describes the very file that is read, even if
// the path is replaced meanwhile. O_NONBLOCK keeps the open from hanging on a FIFO, which the
// regular-file test then refuses.
bool read_token_file(const std::string& path, std::string* token, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "--token-file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool sound = ::fstat(fd, &st) == 0;
  if (sound && !S_ISREG(st.st_mode)) {
    *error = "--token-file " + path + ": not a regular file";
    sound = false;
  } else if (sound && st.st_uid != ::geteuid()) {
    *error = "--token-file " + path + ": it belongs to another user";
    sound = false;
  } else if (sound && (st.st_mode & 077) != 0) {
    // The mask leaves at most four octal digits, so the text and its NUL fit. A mode of 0644 has
    // 044 in common with 077 and is refused; 0600 has nothing.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    *error = "--token-file " + path + ": its mode " + mode + " lets others read it (chmod 600 " + path + ")";
    sound = false;
  }
  // Two bytes more than the longest token, for a line end of CR and LF. A longer word still shows
  // as longer than TOKEN_MAX after the trimming below.
  char buf[TOKEN_MAX + 2];
  ssize_t n = sound ? ::read(fd, buf, sizeof buf) : 0;
  ::close(fd);
  if (!sound) return false;
  if (n < 0) {
    *error = "--token-file " + path + ": " + std::strerror(errno);
    return false;
  }
  text.assign(buf, size_t(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  // One word that can stand in a URL's query and a cookie as it is.
  if (text.size() > TOKEN_MAX || text.empty() ||
      std::any_of(text.begin(), text.end(), [](unsigned char c) {
        // The first test must come first: it catches a NUL, for which strchr would return the
        // terminator of its list. The marks refused matter because query_value and cookie_value
        // return the raw text and decode nothing.
        return c <= ' ' || c >= 0x7F || std::strchr(";,\"&#%+\\", c) != nullptr;
      })) {
    *error = "--token-file " + path + ": the token is one word of 1 to 4096 letters, digits and marks";
    return false;
  }
  *token = text;
  return true;
}

bool make_token(std::string* token, std::string* error) {
  uint8_t bytes[TOKEN_BYTES];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what it already has.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot make a token: ") + std::strerror(errno);
      return false;
    }
    got += size_t(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  token->clear();
  for (uint8_t b : bytes) {
    *token += HEX[b >> 4];
    *token += HEX[b & 15];
  }
  return true;
}

bool parse_options(int argc, char** argv, Options* options, std::string* error) {
  if (argc < 3) {
    *error = "no NODES_DIR";
    return false;
  }
  // Names are later joined on with a slash, so trailing ones are dropped, but a bare "/" is kept.
  std::string dir = argv[2];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  options->nodes_dir = dir;
  // A repeated option replaces its earlier value, except --allow-host, which adds a name each
  // time. Checks that involve several options wait until after the loop, so their order on the
  // command line does not matter.
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--insecure") {
      options->insecure = true;
      continue;
    }
    if (option != "--listen" && option != "--token-file" && option != "--allow-host" && option != "--tls-cert" &&
        option != "--tls-key") {
      *error = option + " is not an option of tomehall web";
      return false;
    }
    if (i + 1 >= argc) {
      *error = option + " needs a value";
      return false;
    }
    std::string value = argv[++i];
    bool sound = true;
    if (option == "--listen") sound = parse_listen(value, options, error);
    if (option == "--allow-host") sound = parse_allowed_host(value, options, error);
    if (option == "--token-file") {
      options->token_file = value;
      // An empty token is refused in there, so after parsing an empty options->token means that no
      // file was given, and web_command relies on that to make one.
      sound = read_token_file(value, &options->token, error);
    }
    if (option == "--tls-cert") options->tls_cert = value;
    if (option == "--tls-key") options->tls_key = value;
    if (!sound) return false;
  }
  if (options->tls_cert.empty() != options->tls_key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  // The token, and what the pages show of the nodes, would cross the network
  // in the clear.
  if (!options->address.is_loopback() && !options->tls() && !options->insecure) {
    *error = "listening on " + options->address.to_string() +
             " needs --tls-cert FILE --tls-key FILE (or --insecure, to send the token in the clear)";
    return false;
  }
  return true;
}

}  // namespace web
