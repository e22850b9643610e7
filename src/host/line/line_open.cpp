// Line settings: which connection each COM port is, and opening it.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/line/line_backends.h"
#include "host/os/signals.h"

namespace host {
namespace {

const char* const KINDS = "stdio, fd:N, tcp-listen:HOST:PORT, tcp-connect:HOST:PORT or tty:DEVICE, optionally with ,telnet and ,utf8";

std::string base_of(const std::string& setting) { return setting.substr(0, setting.find(',')); }

// HOST:PORT, HOST possibly in brackets ([::1]:23).
bool split_host_port(const std::string& text, std::string* host, std::string* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return port->find_first_not_of("0123456789") == std::string::npos;
}

// A TCP port is 1 to 65535; 0 (any free port) only where the door listens.
bool port_in_range(const std::string& port, bool any_allowed) {
  size_t digits = port.find_first_not_of('0');
  if (digits == std::string::npos) return any_allowed;
  return port.size() - digits <= 5 && std::atol(port.c_str() + digits) <= 65535;
}

// The HOST:PORT of a tcp-listen: or tcp-connect: setting; where the door
// listens, port 0 asks for any free one.
bool host_port_is_valid(const std::string& text, const char* kind, bool listening, std::string* why) {
  std::string host, port;
  if (!split_host_port(text, &host, &port)) {
    *why = std::string("expected ") + kind + "HOST:PORT";
    return false;
  }
  if (!port_in_range(port, listening)) {
    *why = "port " + port + (listening ? " is not 0 (any) or 1 to 65535" : " is not 1 to 65535");
    return false;
  }
  return true;
}

bool parse_descriptor(const std::string& text, int* fd) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *fd = std::atoi(text.c_str());
  return true;
}

// The setting's form alone, nothing opened: true when it names a line.
bool base_is_valid(const std::string& base, std::string* why) {
  if (base == "stdio") return true;
  if (base.rfind("fd:", 0) == 0) {
    int fd = -1;
    if (!parse_descriptor(base.substr(3), &fd)) {
      *why = "not a descriptor number";
      return false;
    }
    if (fcntl(fd, F_GETFD) < 0) {
      *why = "descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
    return true;
  }
  if (base.rfind("tcp-listen:", 0) == 0) return host_port_is_valid(base.substr(11), "tcp-listen:", true, why);
  if (base.rfind("tcp-connect:", 0) == 0) return host_port_is_valid(base.substr(12), "tcp-connect:", false, why);
  if (base.rfind("tty:", 0) == 0 && base.size() > 4) return true;
  *why = std::string("not a line setting (") + KINDS + ")";
  return false;
}

Line* open_base(const std::string& base, std::string* why) {
  if (!base_is_valid(base, why)) return nullptr;
  if (base == "stdio") return new FdLine(STDIN_FILENO, STDOUT_FILENO, false);
  if (base.rfind("fd:", 0) == 0) {
    int fd = std::atoi(base.c_str() + 3);
    return new FdLine(fd, fd, false);
  }
  std::string host, port;
  if (base.rfind("tcp-listen:", 0) == 0) {
    split_host_port(base.substr(11), &host, &port);
    int bound = 0;
    int fd = tcp_listen_socket(host, port, &bound, why);
    if (fd < 0) return nullptr;
    // The sysop learns where to call in (port 0 takes any free port), never
    // on stdout, which may be a board's.
    std::fprintf(stderr, "tomehall: waiting for a caller on %s:%d\n", host.c_str(), bound);
    return accept_caller(fd, why);
  }
  if (base.rfind("tcp-connect:", 0) == 0) {
    split_host_port(base.substr(12), &host, &port);
    return tcp_connect_line(host, port, why);
  }
  return tty_line(base.substr(4), why);
}

// The options after the base (",telnet", ",utf8"); false with a message for
// others and for one given twice.
bool read_options(const std::string& setting, bool* telnet, bool* utf8, std::string* error) {
  *telnet = *utf8 = false;
  for (size_t at = setting.find(','); at != std::string::npos;) {
    size_t next = setting.find(',', at + 1);
    std::string option = setting.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    bool* given = option == "telnet" ? telnet : option == "utf8" ? utf8 : nullptr;
    if (given == nullptr) {
      *error = "line setting '" + setting + "': unknown option '" + option + "'";
      return false;
    }
    if (*given) {
      *error = "line setting '" + setting + "': option '" + option + "' given twice";
      return false;
    }
    *given = true;
    at = next;
  }
  return true;
}

}  // namespace

void install_line_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::signal(SIGPIPE, SIG_IGN);
}

Line* open_line(const std::string& setting, std::string* error) {
  install_line_signals();
  bool telnet = false, utf8 = false;
  if (!read_options(setting, &telnet, &utf8, error)) return nullptr;
  std::string why;
  Line* line = open_base(base_of(setting), &why);
  if (!line) {
    *error = "line setting '" + setting + "': " + why;
    return nullptr;
  }
  // The character set is translated above the telnet protocol, whichever
  // order the options come in: telnet carries the UTF-8 bytes.
  if (telnet) line = new TelnetLine(line);
  return utf8 ? new Utf8Line(line) : line;
}

bool check_line_setting(const std::string& setting, std::string* error) {
  bool telnet = false, utf8 = false;
  if (!read_options(setting, &telnet, &utf8, error)) return false;
  std::string why;
  if (base_is_valid(base_of(setting), &why)) return true;
  *error = "line setting '" + setting + "': " + why;
  return false;
}

std::string com_line_setting(int number) {
  if (number < 1 || number > 4) return "";
  char name[16];
  std::snprintf(name, sizeof name, "TOMEHALL_COM%d", number);
  const char* value = std::getenv(name);
  if (value && *value) return std::strcmp(value, "none") == 0 ? "" : value;
  if (number != 1) return "";
  // COM1 is the board's connection unless another port already is.
  for (int other = 2; other <= 4; ++other)
    if (base_of(com_line_setting(other)) == "stdio") return "";
  return "stdio";
}

bool stdio_is_caller_line() {
  for (int number = 1; number <= 4; ++number)
    if (base_of(com_line_setting(number)) == "stdio") return true;
  return false;
}

}  // namespace host
