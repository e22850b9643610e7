// A board for the download runs: a door directory with the protocol files of
// the demo board, one publication that offers a 1 MB download, the door
// started as a board starts it, and a caller on a TCP connection that can
// hand the connection to a real receiving program (lrzsz's rz).
#pragma once

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace download_e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Lines ended with CR LF, as the sysop's DOS editor writes them.
inline std::string dos_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Every byte value, in an order that is not a simple cycle.
inline std::string every_byte_file(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 4096 < 256) {
      s[i] = char(i % 4096);
    } else {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s[i] = char(x);
    }
  }
  return s;
}

// The host directory as the door's DOS sees it: C: is the host's root.
inline std::string dos_path(const fs::path& host) {
  std::string s = "C:" + host.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

struct Board {
  fs::path dir;
  fs::path mag;
  std::string download;      // the file to send, as the door names it
  std::string file_bytes;

  // COM1: for a remote caller, COM0: for the sysop at the keyboard.
  explicit Board(bool local, bool ansi = true, size_t file_size = 1 << 20) {
    char tmpl[] = "/tmp/tomehall-dl-XXXXXX";
    dir = ::mkdtemp(tmpl);
    mag = dir / "MAG";
    fs::create_directory(mag);
    for (const char* name : {"PROTO", "PROTOG", "PROTO.DAT", "TH-SZ.BAT", "TH-SX.BAT", "TH-SY.BAT"})
      fs::copy_file(fs::path(TOMEHALL_SOURCE_DIR) / "demo" / name, dir / name);
    file_bytes = every_byte_file(file_size);
    write_file(mag / "ISSUE1.BIN", file_bytes);
    download = dos_path(mag) + "\\ISSUE1.BIN";
    write_file(mag / "TOMEHALL.TOC", dos_lines({"ISSUE1.BIN", "INTRO", "The Test Gazette", "Issue one",
                                               "ART1.TXT  The first article"}));
    write_file(mag / "ART1.TXT", dos_lines({"Nothing much happened this month."}));
    write_file(dir / "TOMEHALL.CFG",
               dos_lines({dos_path(dir), "Test Board", "4", "3E8", "", "", "", "WELCOME", "CLOSING",
                          "The Test Gazette", dos_path(mag), "YES", "ACTIVITY.LOG 0"}));
    std::vector<std::string> sys(52, "0");
    sys[0] = local ? "COM0:" : "COM1:";
    sys[1] = "38400";   // connection rate
    sys[3] = "1";       // node
    sys[4] = "38400";   // port rate
    sys[9] = "Ann Caller";
    sys[10] = "Springfield";
    sys[14] = "100";    // security level
    sys[18] = "60";     // minutes left
    sys[19] = ansi ? "GR" : "NG";
    sys[20] = "24";     // screen length
    sys[34] = "Sam Sysop";
    sys[40] = "14";
    write_file(dir / "DOOR.SYS", dos_lines(sys));
  }
  ~Board() {
    std::error_code ec;
    if (std::getenv("TOMEHALL_KEEP_BOARD") == nullptr) fs::remove_all(dir, ec);
  }
};

// The door, started with the configuration file as its one argument, or by
// `exec` (in the child, after the board's directory, handles and environment
// are set).
struct Door {
  pid_t pid = -1;
  int status = -1;

  Door(const Board& board, const std::vector<std::string>& env, const std::function<void()>& exec = {}) {
    pid = fork();
    if (pid == 0) {
      if (chdir(board.dir.c_str()) != 0) _exit(126);
      int null_fd = ::open("/dev/null", O_RDWR);
      int log_fd = ::open((board.dir / "door.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_fd, 0);
      dup2(log_fd, 1);
      dup2(log_fd, 2);
      unsetenv("COMSPEC");
      unsetenv("TOMEHALL_CLOCK");
      setenv("TOMEHALL_CONSOLE", "none", 1);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      if (exec) exec();
      else execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "TOMEHALL.CFG", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Door() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The door's exit code, or -1 when it did not end within timeout_ms.
  int wait_exit(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      int s;
      if (waitpid(pid, &s, WNOHANG) == pid) {
        status = s;
        return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      }
      usleep(10000);
    }
    return -1;
  }
};

// The caller's end of the connection, with the telnet protocol when asked.
struct Caller {
  int listener = -1;
  int port = 0;
  int conn = -1;
  bool telnet = false;
  telnet_t* tn = nullptr;
  std::string received;    // decoded bytes from the door
  size_t mark = 0;         // wait_for looks from here on
  std::string* sink = nullptr;  // while a receiver runs, decoded bytes go here

  explicit Caller(bool use_telnet) : telnet(use_telnet) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Caller() {
    if (tn) telnet_free(tn);
    if (conn >= 0) ::close(conn);
    ::close(listener);
  }

  std::string line_setting() const {
    return "TOMEHALL_COM1=tcp-connect:127.0.0.1:" + std::to_string(port) + (telnet ? ",telnet" : "");
  }

  static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    Caller* c = static_cast<Caller*>(user);
    if (ev->type == TELNET_EV_DATA) {
      (c->sink ? *c->sink : c->received).append(ev->data.buffer, ev->data.size);
    } else if (ev->type == TELNET_EV_SEND) {
      c->raw_send(ev->data.buffer, ev->data.size);
    }
  }

  bool accept(int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return false;
    // A terminal program on a TCP line sends each packet as it comes.
    int on = 1;
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (telnet) {
      static const telnet_telopt_t opts[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                             {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                             {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                             {-1, 0, 0}};
      tn = telnet_init(opts, on_event, 0, this);
      // A terminal that transfers files asks for the binary mode both ways.
      telnet_negotiate(tn, TELNET_WILL, TELNET_TELOPT_BINARY);
      telnet_negotiate(tn, TELNET_DO, TELNET_TELOPT_BINARY);
    }
    return true;
  }

  void raw_send(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(conn, p, n, MSG_NOSIGNAL);
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return;
      }
      p += w;
      n -= size_t(w);
    }
  }

  void send(const std::string& s) {
    if (tn) telnet_send(tn, s.data(), s.size());
    else raw_send(s.data(), s.size());
  }

  // Keeps bytes from the door: decoded when the line speaks telnet.
  void take(const char* bytes, size_t n) {
    if (tn) telnet_recv(tn, bytes, n);
    else (sink ? *sink : received).append(bytes, n);
  }

  // Takes what the connection holds within timeout_ms; false at its end.
  bool pump(int timeout_ms) {
    pollfd p{conn, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[16384];
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return false;
    take(buf, size_t(n));
    return true;
  }

  // Waits until `text` has come after the mark; the mark then moves past it.
  bool wait_for(const std::string& text, int timeout_ms = 20000) {
    size_t at = std::string::npos;
    testing_wait::read_until(
        conn, [&] { return (at = received.find(text, mark)) != std::string::npos; },
        [this](const char* bytes, size_t n) { take(bytes, n); }, timeout_ms);
    if (at == std::string::npos) return false;
    mark = at + text.size();
    return true;
  }

  // Waits for the first of two texts after the mark: 0 or 1, -1 for neither.
  int wait_for_either(const std::string& a, const std::string& b, int timeout_ms = 20000) {
    size_t at_a = std::string::npos, at_b = std::string::npos;
    testing_wait::read_until(
        conn,
        [&] {
          at_a = received.find(a, mark);
          at_b = received.find(b, mark);
          return at_a != std::string::npos || at_b != std::string::npos;
        },
        [this](const char* bytes, size_t n) { take(bytes, n); }, timeout_ms);
    if (at_a == std::string::npos && at_b == std::string::npos) return -1;
    bool first_a = at_a != std::string::npos && (at_b == std::string::npos || at_a < at_b);
    mark = first_a ? at_a + a.size() : at_b + b.size();
    return first_a ? 0 : 1;
  }

  // Runs a receiving program on the connection (its stdin and stdout) in
  // `cwd` until it ends, relaying through the codec. `give_up_after` > 0
  // kills it once that many bytes went its way and then sends the abort
  // of the ZMODEM protocol (CAN five times and more). Returns its exit status.
  int run_receiver(const std::vector<std::string>& argv, const fs::path& cwd, size_t give_up_after = 0,
                   int timeout_ms = 120000) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(pair[1], 0);
      dup2(pair[1], 1);
      int null_fd = ::open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    // What the door sent after the mark that is not yet read is the program's.
    // Everything the program is given stays in `received` too: a receiver
    // may read past the end of its protocol and swallow the door's next
    // words, which the caller's terminal would then show.
    std::string incoming = received.substr(mark);
    sink = &incoming;
    size_t stream_pos = mark;  // where in `received` the next byte given stands
    size_t relayed = 0;
    bool gave_up = false;
    int status = -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    while (Clock::now() < deadline) {
      if (!incoming.empty() && !gave_up) {
        ssize_t w = ::send(pair[0], incoming.data(), incoming.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
          size_t end = stream_pos + size_t(w);
          if (end > received.size()) received.append(incoming, received.size() - stream_pos, end - received.size());
          stream_pos = end;
          relayed += size_t(w);
          incoming.erase(0, size_t(w));
        }
      }
      char buf[16384];
      ssize_t r = ::recv(pair[0], buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0 && !gave_up) send(std::string(buf, size_t(r)));
      if (give_up_after > 0 && !gave_up && relayed >= give_up_after) {
        kill(pid, SIGKILL);
        gave_up = true;
        // From here on the door's bytes are the caller's own view again.
        if (incoming.size() > received.size() - stream_pos) received += incoming.substr(received.size() - stream_pos);
        incoming.clear();
        sink = nullptr;
        send(std::string(10, '\x18') + std::string(10, '\x08'));
      }
      int s;
      if (waitpid(pid, &s, WNOHANG) == pid) {
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        break;
      }
      pollfd p[2] = {{conn, POLLIN, 0}, {pair[0], POLLIN, 0}};
      ::poll(p, 2, 5);
      if (p[0].revents & POLLIN) pump(0);
    }
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // What the program was not given yet is the caller's as well.
    sink = nullptr;
    size_t known = received.size() - stream_pos;
    if (!gave_up && incoming.size() > known) received += incoming.substr(known);
    ::close(pair[0]);
    ::close(pair[1]);
    return status;
  }
};

inline fs::path make_receive_dir(const Board& board) {
  fs::path d = board.dir / "received";
  fs::create_directory(d);
  return d;
}

// Once the door says "Please begin": receives the file with rz, checks it
// arrived byte for byte, and waits for the door's word and the article menu.
inline void receive_zmodem_whole(const Board& board, Caller& caller) {
  fs::path into = make_receive_dir(board);
  EXPECT_EQ(caller.run_receiver({"rz", "--binary", "--overwrite"}, into), 0);
  std::string got = read_file(into / "ISSUE1.BIN");
  EXPECT_EQ(got.size(), board.file_bytes.size());
  EXPECT_TRUE(got == board.file_bytes) << "the received file differs";
  ASSERT_TRUE(caller.wait_for("Download completed successfully.")) << caller.received.substr(caller.mark);
  ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received.substr(caller.mark);
}

}  // namespace download_e2e
