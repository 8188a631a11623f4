// The Qt tests' main: before anything runs, HOME and every XDG_* variable point into
// a fresh temporary folder; DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and
// PULSE_SERVER are unset and Qt draws offscreen, so no test reaches the machine's
// settings, keyring, sound or display. A test that wants a display starts its own
// server and names it. The folder goes at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Logging.h"

extern char** environ;

namespace {

std::string MakeUiTestHome() {
  char pattern[] = "/tmp/qv-ui-tests-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return made;
}

void PointUiAt(const std::string& name, const std::string& folder) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  ::setenv(name.c_str(), folder.c_str(), 1);
}

void IsolateUiEnvironment(const std::string& home) {
  std::vector<std::string> xdg;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("XDG_", 0) == 0) xdg.push_back(text.substr(0, text.find('=')));
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    xdg.emplace_back(name);
  }
  PointUiAt("HOME", home + "/home");
  for (const std::string& name : xdg) PointUiAt(name, home + "/" + name);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_SERVER"}) {
    ::unsetenv(name);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = MakeUiTestHome();
  IsolateUiEnvironment(home);
  ::testing::InitGoogleTest(&argc, argv);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
