// A door server for the tests: the demo board in a folder of its own, a
// configuration written there, and `tomehall serve` running on it with its
// log and its messages in files beside it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sysop_peers.h"
#include "support/demo_copy.h"

namespace serve_test {

using namespace e2e;

// What a scripted telnet caller sends first: it will tell neither its window
// size nor its terminal type, so the server need not wait for them.
inline const std::string REFUSE_SIZE_AND_TYPE = "\xff\xfc\x1f\xff\xfc\x18";

class ServeBoard {
 public:
  // `lines` follow the door, nodes and node-count lines of the configuration.
  ServeBoard(int node_count, const std::string& lines) {
    char tmpl[] = "/tmp/tomehall-serve-XXXXXX";
    dir_ = mkdtemp(tmpl);
    testing_demo::copy_demo(dir_ + "/board");
    write_file(dir_ + "/serve.conf", "door board/REMOTE.CFG\nnodes nodes\nnode-count " + std::to_string(node_count) +
                                         "\nname The Test Hall\n" + lines);
  }
  ~ServeBoard() {
    stop(SIGKILL);
    // The doors of a server killed in a test end with it here.
    for (pid_t pid : orphans_) ::kill(-pid, SIGKILL);
    run("rm -rf " + shell_quote(dir_));
  }

  // Starts the server; false when it said no port within the wait.
  bool start() {
    // The port found is the one this server says.
    ::unlink((dir_ + "/serve.err").c_str());
    pid_ = fork();
    if (pid_ == 0) {
      int out = ::open((dir_ + "/serve.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int err = ::open((dir_ + "/serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "serve", "serve.conf", static_cast<char*>(nullptr));
      _exit(127);
    }
    return port("") > 0;
  }

  // The port the server says a listener of `kind` takes callers on ("": any).
  int port(const std::string& kind) const {
    std::string said = (kind.empty() ? "" : kind + " ") + "callers on " + host_ + ":";
    auto deadline = Clock::now() + std::chrono::milliseconds(5000);
    while (Clock::now() < deadline) {
      std::string err = read_file(dir_ + "/serve.err");
      size_t at = err.find(said);
      if (at != std::string::npos && err.find('\n', at) != std::string::npos)
        return std::atoi(err.c_str() + at + said.size());
      if (err.find("tomehall serve: ") != std::string::npos && err.find(" callers on ") == std::string::npos) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // Ends the server with a signal and returns its exit code (128 + N for a
  // signal), or -1 when it did not end within the wait.
  int stop(int signal_number) {
    if (pid_ <= 0) return -1;
    if (signal_number == SIGKILL) orphans_ = doors();
    ::kill(pid_, signal_number);
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // The doors the server runs now: its children.
  std::vector<pid_t> doors() const {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
      size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) == 2 && parent == pid_ &&
          state != 'Z')
        found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
  }

  // Waits for a line of the log that holds every one of `parts`.
  std::string log_line(const std::vector<std::string>& parts) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline) {
      std::string log = read_file(dir_ + "/serve.log");
      size_t start = 0;
      while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) break;
        std::string line = log.substr(start, end - start);
        bool all = true;
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return line;
        start = end + 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::string log() const { return read_file(dir_ + "/serve.log"); }
  std::string messages() const { return read_file(dir_ + "/serve.err"); }
  const std::string& dir() const { return dir_; }
  // The address its listeners are on, where it is not 127.0.0.1.
  void set_host(const std::string& host) { host_ = host; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  std::string host_ = "127.0.0.1";
  pid_t pid_ = -1;
  std::vector<pid_t> orphans_;
};

// A telnet caller who refuses the size and type questions and is at the
// door's first screen; null when the door never got there.
inline std::unique_ptr<Caller> seated_caller(int port) {
  auto caller = std::make_unique<Caller>();
  if (!caller->dial(port)) return nullptr;
  caller->send(REFUSE_SIZE_AND_TYPE);
  if (caller->wait_for("Press [Any Key] To Continue") == std::string::npos) return nullptr;
  return caller;
}

}  // namespace serve_test
