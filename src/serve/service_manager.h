// The door server under systemd: listening sockets handed over by socket
// activation (each named by its FileDescriptorName=, which a listener's
// socket=NAME takes), and the service manager told when the server is
// ready, when it stops, and that it is alive (the watchdog). Without
// systemd there are no sockets to take and nothing is told.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace serve {

class ServiceManager {
 public:
  // Takes the sockets systemd passed, if any, and what it asks of the
  // watchdog.
  ServiceManager();
  ~ServiceManager();

  // The socket named `name`, handed over once (-1 when none is).
  int take_socket(const std::string& name);
  // Names of the sockets passed and never taken, for a warning; closed.
  std::string close_untaken();

  void ready(const std::string& status);
  void stopping();
  void reloading();
  // Tells the watchdog the server is alive when it is due; when the next is.
  std::chrono::steady_clock::time_point keep_alive();

 private:
  std::map<std::string, int> sockets_;
  std::chrono::microseconds watchdog_{0};
  std::chrono::steady_clock::time_point watchdog_due_;
};

}  // namespace serve
