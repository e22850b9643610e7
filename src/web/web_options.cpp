// The web server's command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "web/web_server.h"

namespace web {

namespace {

// read_token asks for one byte more than this, so a file that goes past the limit shows up as too
// long instead of being cut to fit.
constexpr size_t TOKEN_MAX = 4096;

// HOST:PORT, HOST possibly in brackets ([::1]:8080).
bool parse_listen(const std::string& text, Options* options, std::string* error) {
  // The last colon splits the text, so the colons of an IPv6 host stay with the host: [::1]:8080
  // gives port 8080 and, once the brackets are off, host ::1.
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    *error = "--listen " + text + ": expected HOST:PORT, the port 0 (any) to 65535";
    return false;
  }
  // make_address takes literal addresses and looks up no names, so this one name is translated by
  // hand.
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

// Trailing blanks and line ends are dropped, so a file written by an editor works. What is left
// may hold no separator or NUL: the token travels in a cookie, which cookie_value cuts at a
// semicolon.
bool read_token(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "--token-file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[TOKEN_MAX + 1];
  in.read(buf, sizeof buf);
  text.assign(buf, size_t(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  if (text.size() > TOKEN_MAX || text.empty() ||
      text.find_first_of(std::string(" \t\r\n;,\"\0", 8)) != std::string::npos) {
    *error = "--token-file " + path + ": the token is one word of 1 to 4096 characters";
    return false;
  }
  *token = text;
  return true;
}

}  // namespace

// Stops at the first error with *error set, and *options may then be partly filled.
bool parse_options(int argc, char** argv, Options* options, std::string* error) {
  if (argc < 3) {
    *error = "no NODES_DIR";
    return false;
  }
  std::string dir = argv[2];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  options->nodes_dir = dir;
  // Options come in pairs of name and value, and a repeated one replaces the earlier. Whether a
  // token is required is decided after the loop, so --listen and --token-file may come in either
  // order.
  for (int i = 3; i < argc; i += 2) {
    std::string option = argv[i];
    if (option != "--listen" && option != "--token-file") {
      *error = option + " is not an option of tomehall web";
      return false;
    }
    if (i + 1 >= argc) {
      *error = option + " needs a value";
      return false;
    }
    if (option == "--listen" ? !parse_listen(argv[i + 1], options, error)
                             : !read_token(argv[i + 1], &options->token, error))
      return false;
  }
  // Anyone who reaches the port may watch and type on the nodes.
  if (!options->address.is_loopback() && options->token.empty()) {
    *error = "listening on " + options->address.to_string() + " needs --token-file FILE";
    return false;
  }
  return true;
}

}  // namespace web
