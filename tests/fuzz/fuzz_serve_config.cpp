// Feeds arbitrary bytes to the door server's configuration reader as its
// file. Every input gives findings, each on a line of the file (0 for the
// file as a whole) and each one line of text, or a configuration that holds
// what the server counts on: nodes, a listener, boards with a key, no
// address twice. The folder holds a door configuration and a board's secret
// file for the lines to name.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "serve/serve_config.h"

namespace {

const std::string& directory() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-serve-config-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    FILE* door = std::fopen((pattern + "/TOMEHALL.CFG").c_str(), "wb");
    if (door == nullptr) abort();
    std::fclose(door);
    int key = ::open((pattern + "/board.key").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char secret[] = "0123456789abcdef0123\n";
    if (key < 0 || ::write(key, secret, sizeof secret - 1) != ssize_t(sizeof secret - 1)) abort();
    ::close(key);
    return pattern;
  }();
  return dir;
}

bool port_word(const std::string& port) {
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
         std::stoi(port) <= 65535;
}

bool tag_word(const std::string& tag) {
  if (tag.empty() || tag.size() > 16) return false;
  for (char c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

void check(bool holds) {
  if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = directory() + "/SERVE.CONF";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  int lines = 0;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  lines += size > 0 && data[size - 1] != '\n';

  std::vector<serve::ConfigError> errors;
  serve::ServeConfig config = serve::read_serve_config(path, &errors);
  // An empty file names no door: there is always something to say.
  if (size == 0) check(!errors.empty());
  for (const serve::ConfigError& e : errors) {
    check(e.line >= 0 && e.line <= lines);
    check(!e.text.empty() && e.text.find('\n') == std::string::npos);
  }
  if (!errors.empty()) return 0;

  check(config.node_count >= 1 && config.node_count <= serve::NODES_MAX);
  check(!config.door_config.empty() && !config.nodes_dir.empty());
  check(!config.name.empty() && config.name.size() <= 60);
  check(!config.guest.empty() && config.guest.size() <= 30);
  check(config.grace_seconds >= 0 && config.grace_seconds <= 86400);
  check(!config.listeners.empty());
  std::set<std::pair<std::string, std::string>> addresses;
  bool takes_boards = false;
  for (const serve::Listener& l : config.listeners) {
    check(l.line >= 1 && l.line <= lines);
    check(port_word(l.port));
    check(l.minutes >= 1 && l.minutes <= 1440);
    check(l.socket_name.size() <= 255);
    if (l.kind == serve::ListenerKind::telnet || l.kind == serve::ListenerKind::ws) check(l.is_public);
    if (l.kind == serve::ListenerKind::ssh) check(!l.host_key.empty());
    check(l.port == "0" || addresses.insert({l.host, l.port}).second);
    takes_boards = takes_boards || !l.is_public;
  }
  if (takes_boards) check(!config.boards.empty());
  std::set<std::string> tags;
  for (const serve::Board& b : config.boards) {
    check(b.line >= 1 && b.line <= lines);
    check(tag_word(b.tag) && tags.insert(b.tag).second);
    check(config.board(b.tag) == &b);
    check(!b.name.empty() && b.name.size() <= 60);
    check(b.quota >= 1 && b.quota <= config.node_count);
    check(!b.secret.empty() || !b.ssh_keys.empty());
    if (!b.secret.empty()) check(b.secret == "0123456789abcdef0123");
  }
  if (!config.status_port.empty()) check(port_word(config.status_port));
  return 0;
}
