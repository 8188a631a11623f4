/*
 * Listens to the logging library as a sink for as long as the object lives, counting lines by
 * severity and by matching text. The constructor sets the shared threshold to information and the
 * destructor puts the saved one back.
 */
#include "support/platform/LogCounter.h"

namespace qvtest {

LogCounter::LogCounter(std::string needle)
    : needle_(std::move(needle)), saved_(talk_base::LogMessage::GetMinSeverity()) {
  talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
  talk_base::LogMessage::AddLogSink(this);
}

LogCounter::~LogCounter() {
  talk_base::LogMessage::RemoveLogSink(this);
  talk_base::LogMessage::SetMinSeverity(saved_);
  talk_base::LogMessage::SetLogToStderr(true);
}

void LogCounter::OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bounds keep an unexpected severity from indexing outside the five counters; its text is
  // still matched below.
  if (severity >= 0 && severity < 5) ++by_severity_[severity];
  if (line.find(needle_) != std::string_view::npos) ++count_;
}

int LogCounter::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

int LogCounter::CountAtLeast(talk_base::LoggingSeverity severity) {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (int s = severity; s < 5; ++s) total += by_severity_[s];
  return total;
}

}  // namespace qvtest
