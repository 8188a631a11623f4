// Counts the log lines that contain a text, with information lines let through (and
// kept off standard error) while it exists.
//
// Threading: lines may arrive on any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/Logging.h"

namespace qvtest {

class LogCounter : public talk_base::LogSink {
 public:
  explicit LogCounter(std::string needle);
  ~LogCounter() override;
  LogCounter(const LogCounter&) = delete;
  LogCounter& operator=(const LogCounter&) = delete;

  void OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) override;
  int count();
  // Lines of |severity| or above, whatever their text.
  int CountAtLeast(talk_base::LoggingSeverity severity);

 private:
  const std::string needle_;
  const talk_base::LoggingSeverity saved_;
  std::mutex mutex_;
  int count_ = 0;                // guarded by mutex_
  int by_severity_[5] = {};      // guarded by mutex_
};

}  // namespace qvtest
