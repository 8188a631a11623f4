// Captures every log line written while it lives, of every severity (for checks
// that a line was, or a secret never was, logged); meanwhile nothing goes to
// standard error. The threshold and standard error are put back at the end.
//
// Threading: lines arrive on any thread under the logging lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logging.h"

namespace qvtest {

class LogCapture : public talk_base::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) override;

  std::vector<std::string> Lines() const;
  // How many captured lines contain |text|.
  int Count(const std::string& text) const;
  bool Contains(const std::string& text) const { return Count(text) > 0; }

 private:
  const talk_base::LoggingSeverity saved_severity_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace qvtest
