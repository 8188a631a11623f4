// The main of the test binaries that must not reach the machine: before anything
// runs, HOME and every XDG_* variable point into a fresh temporary folder and
// DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and PULSE_SERVER are unset, so
// no test reaches the machine's settings, keyring, sound or display; |isolateMore|
// then sets what the binary needs besides. Children and daemons the tests start
// inherit all of it. Log output is kept to warnings and up (tests exercise error
// paths on purpose). The folder goes at the end.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/Logging.h"

extern char** environ;

namespace qvtest {

inline int RunIsolatedTests(int argc, char** argv, const std::string& folderPrefix,
                            const std::function<void()>& isolateMore) {
  std::string pattern = "/tmp/" + folderPrefix + "-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  const std::string home = made;
  auto pointAt = [](const std::string& name, const std::string& folder) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ::setenv(name.c_str(), folder.c_str(), 1);
  };
  std::vector<std::string> xdg;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("XDG_", 0) == 0) xdg.push_back(text.substr(0, text.find('=')));
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    xdg.emplace_back(name);
  }
  pointAt("HOME", home + "/home");
  for (const std::string& name : xdg) pointAt(name, home + "/" + name);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_SERVER"}) {
    ::unsetenv(name);
  }
  if (isolateMore) isolateMore();

  ::testing::InitGoogleTest(&argc, argv);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}

}  // namespace qvtest
