// A fresh HOME and XDG folders for one run of a program of the project's own, and
// the whole environment it runs with: those folders, the C.UTF-8 locale, a plain
// PATH and the test's sanitizer options with the program's suppressions. Removed
// with everything in it at destruction.
//
// Threading: one thread (the test's).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace uitest {

class ProgramHome {
 public:
  ProgramHome() {
    const char* base = std::getenv("HOME");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/program-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"}) {
      std::filesystem::create_directories(root_ + "/" + folder);
      ::chmod((root_ + "/" + folder).c_str(), 0700);
    }
  }
  ~ProgramHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

  std::string ConfigFile() const { return root_ + "/config/qvpresenter/qvpresenter.conf"; }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + root_ + "/home",
        "XDG_CONFIG_HOME=" + root_ + "/config",
        "XDG_DATA_HOME=" + root_ + "/data",
        "XDG_CACHE_HOME=" + root_ + "/cache",
        "XDG_STATE_HOME=" + root_ + "/state",
        "XDG_RUNTIME_DIR=" + root_ + "/runtime",
    };
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    // Qt paints on threads of its own, unseen by the thread sanitizer (see tsan.supp).
    const char* tsan = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan != nullptr ? std::string(tsan) + " " : "") +
                  "suppressions=" QV_UI_TSAN_SUPPRESSIONS);
    // Qt's D-Bus side keeps libdbus buffers to the end (see lsan.supp).
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env.push_back(std::string("LSAN_OPTIONS=") + (lsan != nullptr ? std::string(lsan) + ":" : "") +
                  "suppressions=" QV_UI_LSAN_SUPPRESSIONS ":print_suppressions=0");
    // Qt's X keyboard library reads past a bounded string in strndup.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":intercept_strndup=0");
    return env;
  }

 private:
  std::string root_;
};

}  // namespace uitest
