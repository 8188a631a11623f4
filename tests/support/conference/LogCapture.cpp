/*
 * Registers itself as a log sink for its lifetime and keeps a copy of each line, which tests then
 * search under the same mutex.
 */
#include "support/conference/LogCapture.h"

namespace qvtest {

LogCapture::LogCapture() : saved_severity_(talk_base::LogMessage::GetMinSeverity()) {
  // The threshold is lowered before the sink is added, so capture starts with the most detailed
  // lines included.
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
  talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::AddLogSink(this);
}

LogCapture::~LogCapture() {
  talk_base::LogMessage::RemoveLogSink(this);
  talk_base::LogMessage::SetLogToStderr(true);
  talk_base::LogMessage::SetMinSeverity(saved_severity_);
}

void LogCapture::OnLogMessage(talk_base::LoggingSeverity, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const std::string& line : lines_) {
    // A line counts once however often it holds the text.
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace qvtest
