// A session bus and a secret service of the test's own: dbus-daemon on a socket
// in a temporary folder (no service activation, so nothing else is started), and
// gnome-keyring-daemon (secrets only, its login keyring unlocked with an empty
// password) with the test's HOME and XDG folders. While it lives,
// DBUS_SESSION_BUS_ADDRESS names the private bus; the destructor restores the
// variable, stops both daemons by their PIDs and removes the folder.
//
// Start answers null, with the reason, when a program is missing or does not come
// up within kStartTimeoutMs: tests skip.
//
// Threading: one test thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace apptest {

class PrivateSessionBus {
 public:
  static constexpr int kStartTimeoutMs = 20000;
  static constexpr int kStopTimeoutMs = 5000;

  static std::unique_ptr<PrivateSessionBus> Start(std::string* why);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  pid_t busPid() const { return busPid_; }
  pid_t keyringPid() const { return keyringPid_; }

 private:
  PrivateSessionBus() = default;

  std::string folder_;
  std::string address_;
  std::optional<std::string> oldAddress_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
};

}  // namespace apptest
