// Collects the log lines written while it lives, for tests that check what a
// component logs. It lowers the logging threshold to |minSeverity| for its scope
// (the test main keeps warnings and up) and puts the former threshold back.
//
// Threading: lines arrive from any thread under the logging lock; the queries are
// safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logging.h"

namespace qvtest {

class LogCapture : public talk_base::LogSink {
 public:
  explicit LogCapture(talk_base::LoggingSeverity minSeverity = talk_base::LS_INFO);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) override;

  std::vector<std::string> Lines();
  // Lines that contain |text|.
  int Count(std::string_view text);

 private:
  const talk_base::LoggingSeverity former_;
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace qvtest
