// Keeps the log lines written while it lives, from |minSeverity| up, for checks
// that a line was logged (or that a secret never was). With |quiet| nothing goes to
// standard error meanwhile. The threshold and standard error are put back at the end.
//
// Threading: lines arrive on any thread under the logging lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logging.h"

namespace qvtest {

class LogCapture : public talk_base::LogSink {
 public:
  explicit LogCapture(talk_base::LoggingSeverity minSeverity = talk_base::LS_INFO,
                      bool quiet = false);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) override;

  std::vector<std::string> Lines() const;
  // How many kept lines contain |text|.
  int Count(std::string_view text) const;
  bool Contains(std::string_view text) const { return IndexOf(text) >= 0; }
  // The position of the first kept line that contains |text|; -1 when none does.
  int IndexOf(std::string_view text) const;

 private:
  const talk_base::LoggingSeverity former_;
  const bool quiet_;
  // On the heap: the thread checker keeps a lock's order by its address, and a
  // capture's lock on a reused stack address would look like a later test's
  // local lock taken in the other order (a false deadlock report).
  const std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<std::string> lines_;  // guarded by *mutex_
};

}  // namespace qvtest
