// The app tests' main: before anything runs, HOME and every XDG_* variable point
// into a fresh temporary folder and DISPLAY, WAYLAND_DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and PULSE_SERVER are unset, so no test reaches the
// machine's settings, keyring, sound or display; the locale is C.UTF-8, so the
// user's preferred languages do not depend on the machine. Children and daemons
// the tests start inherit all of it. The folder goes at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Logging.h"

extern char** environ;

namespace {

std::string MakeAppTestHome() {
  char pattern[] = "/tmp/qv-app-tests-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return made;
}

void PointAt(const std::string& name, const std::string& folder) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  ::setenv(name.c_str(), folder.c_str(), 1);
}

void IsolateEnvironment(const std::string& home) {
  std::vector<std::string> xdg;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("XDG_", 0) == 0) xdg.push_back(text.substr(0, text.find('=')));
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    xdg.emplace_back(name);
  }
  PointAt("HOME", home + "/home");
  for (const std::string& name : xdg) PointAt(name, home + "/" + name);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_SERVER"}) {
    ::unsetenv(name);
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
  ::setenv("LANG", "C.UTF-8", 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = MakeAppTestHome();
  IsolateEnvironment(home);
  ::testing::InitGoogleTest(&argc, argv);
  // Tests exercise error paths on purpose; keep their output to warnings and up.
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
