// Opening the line a setting names: its backend, then the telnet protocol
// and the terminal's character set above it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "host/line/line_backends.h"
#include "host/line/line_record.h"
#include "host/line/line_trace.h"
#include "host/os/report.h"
#include "host/os/signals.h"
#include "host/os/trace.h"
#include "host/text/caller_terminal.h"

namespace host {
namespace {

std::optional<RecordSetting> recording;  // where each caller's line is recorded, when it is

// What the line waits for, said on standard error and told by the node's
// console for as long as the wait lasts.
class WaitingLine {
 public:
  explicit WaitingLine(const std::string& what) {
    host::report("%s", what.c_str());
    set_line_waiting(what);
  }
  ~WaitingLine() { set_line_waiting(""); }
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;
};

std::unique_ptr<Line> open_backend(const LineSetting& s, std::string* why) {
  switch (s.kind) {
    case LineKind::stdio: return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, false);
    case LineKind::fd:
      // A handle from a drop file is known to be open only here.
      if (fcntl(s.fd, F_GETFD) < 0) {
        *why = "descriptor " + std::to_string(s.fd) + " is not open";
        return nullptr;
      }
      // A web page's connection a server accepted: the door shakes hands.
      if (s.websocket) return ws_handshake(s.fd, std::chrono::seconds(5), why);
      return std::make_unique<FdLine>(s.fd, s.fd, false);
    case LineKind::tcp_listen: {
      int bound = 0;
      int fd = tcp_listen_socket(s.host, s.port, &bound, why);
      if (fd < 0) return nullptr;
      // The sysop learns where to call in (port 0 takes any free port), never
      // on stdout, which may be a board's; the node's console tells it too.
      WaitingLine waiting("waiting for a caller on " + s.host + ":" + std::to_string(bound));
      return accept_caller(fd, why);
    }
    case LineKind::ws_listen: {
      int bound = 0;
      int fd = tcp_listen_socket(s.host, s.port, &bound, why);
      if (fd < 0) return nullptr;
      WaitingLine waiting("waiting for a caller's page on ws://" + s.host + ":" + std::to_string(bound) + "/");
      return accept_ws_caller(fd, why);
    }
    case LineKind::tcp_connect: return tcp_connect_line(s.host, s.port, why);
    case LineKind::tty: return tty_line(s.device, why);
  }
  return nullptr;
}

}  // namespace

void install_line_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<Line> open_line(const LineSetting& setting, std::string* error) {
  install_line_signals();
  std::string why;
  std::unique_ptr<Line> line = open_backend(setting, &why);
  if (!line) {
    *error = "line setting '" + setting.text + "': " + why;
    return nullptr;
  }
  // The trace sees the bytes as they cross the connection.
  if (tracing()) line = std::make_unique<TraceLine>(std::move(line), setting);
  // The character set is translated above the telnet protocol, whichever
  // order the options come in: telnet carries the UTF-8 bytes.
  if (setting.telnet) {
    auto telnet = std::make_unique<TelnetLine>(std::move(line), setting.opens_telnet_negotiation(),
                                               setting.charset == Charset::detect);
    if (setting.told_columns > 0 || !setting.told_type.empty())
      telnet->assume_told(setting.told_columns, setting.told_rows, setting.told_type);
    line = std::move(telnet);
  }
  switch (setting.charset) {
    case Charset::cp437: break;
    case Charset::utf8: line = std::make_unique<Utf8Line>(std::move(line)); break;
    case Charset::detect: line = ask_terminal_line(std::move(line)); break;
  }
  // A terminal of today is shown iCE colours as bright backgrounds, the PC's
  // wrap and the PC's clears; a code page 437 terminal that was not asked is
  // taken as a BBS terminal, which has them.
  if (setting.charset == Charset::utf8 || setting.kind == LineKind::ws_listen)
    line = std::make_unique<PcScreenLine>(std::move(line), PcScreenLine::Mode::terminal_of_today);
  else if (setting.charset == Charset::detect)
    line = std::make_unique<PcScreenLine>(std::move(line), PcScreenLine::Mode::as_asked);
  // The recording takes the door's own bytes, above every translation.
  if (recording) line = std::make_unique<RecordLine>(std::move(line), *recording);
  return line;
}

void record_sessions(const RecordSetting& setting) { recording = setting; }

std::unique_ptr<Line> open_line(const std::string& setting, std::string* error) {
  LineSetting parsed;
  if (!parse_line_setting(setting, &parsed, error)) return nullptr;
  return open_line(parsed, error);
}

bool terminal_size_makes_sense(int columns, int rows) {
  return rows >= 2 && rows <= 255 && columns >= 20 && columns <= 255;
}

std::string describe_terminal(const TerminalInfo& info) {
  std::string text = info.utf8 ? "UTF-8" : "CP437";
  if (info.columns > 0 && info.rows > 0) text += " " + std::to_string(info.columns) + "x" + std::to_string(info.rows);
  if (!info.type.empty()) text += " " + info.type;
  if (info.cterm) text += " CTerm";
  return text;
}

}  // namespace host
