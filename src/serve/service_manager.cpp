// Socket activation and notification through Debian's libsystemd.
#include "serve/service_manager.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>

namespace serve {

// Takes over the listening sockets systemd passed and reports the server's state back to it. The
// constructor files each listening stream socket under its name in sockets_, closes what is no
// such socket or repeats a name, and works out the watchdog interval. What take_socket hands out
// leaves the map and belongs to the caller; close_untaken and the destructor close the rest.
// keep_alive has to be called again by the time it returned, or the manager misses its sign of
// life.
ServiceManager::ServiceManager() {
  char** names = nullptr;
  // The variables are unset, so the doors started later see none of them.
  int n = sd_listen_fds_with_names(1, &names);
  for (int i = 0; i < n; ++i) {
    int fd = SD_LISTEN_FDS_START + i;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string name = names && names[i] ? names[i] : "unknown";
    if (sd_is_socket(fd, 0, SOCK_STREAM, 1) <= 0 || sockets_.count(name)) {
      ::close(fd);
    } else {
      sockets_[name] = fd;
    }
    if (names) std::free(names[i]);
  }
  std::free(names);
  uint64_t usec = 0;
  // An interval of 30 s gives a watchdog_ of 15 s, due at once, so the first keep_alive call
  // reports. Without a watchdog it stays zero, which keep_alive takes as off.
  if (sd_watchdog_enabled(1, &usec) > 0 && usec > 0) {
    // Told at half the interval, as the manager asks.
    watchdog_ = std::chrono::microseconds(usec / 2);
    watchdog_due_ = std::chrono::steady_clock::now();
  }
}

ServiceManager::~ServiceManager() { close_untaken(); }

int ServiceManager::take_socket(const std::string& name) {
  auto found = sockets_.find(name);
  if (found == sockets_.end()) return -1;
  int fd = found->second;
  sockets_.erase(found);
  return fd;
}

std::string ServiceManager::close_untaken() {
  std::string names;
  for (const auto& [name, fd] : sockets_) {
    names += (names.empty() ? "" : ", ") + name;
    ::close(fd);
  }
  // Emptied so that the destructor, which calls this again, does not close the same numbers twice.
  sockets_.clear();
  return names;
}

void ServiceManager::ready(const std::string& status) { sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str()); }

void ServiceManager::stopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping: no more callers"); }

void ServiceManager::reloading() { sd_notify(0, "RELOADING=1"); }

std::chrono::steady_clock::time_point ServiceManager::keep_alive() {
  auto now = std::chrono::steady_clock::now();
  // With no watchdog the caller still gets a time to sleep until.
  if (watchdog_.count() == 0) return now + std::chrono::hours(1);
  if (now >= watchdog_due_) {
    sd_notify(0, "WATCHDOG=1");
    watchdog_due_ = now + watchdog_;
  }
  return watchdog_due_;
}

}  // namespace serve
