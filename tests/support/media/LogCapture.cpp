/*
 * Acts as a log sink for as long as the object lives, copying each delivered line into a list that
 * the queries read under the same mutex.
 */
#include "support/media/LogCapture.h"

namespace qvtest {

LogCapture::LogCapture(talk_base::LoggingSeverity minSeverity)
    : former_(talk_base::LogMessage::GetMinSeverity()) {
  talk_base::LogMessage::SetMinSeverity(minSeverity);
  talk_base::LogMessage::AddLogSink(this);
}

LogCapture::~LogCapture() {
  talk_base::LogMessage::RemoveLogSink(this);
  talk_base::LogMessage::SetMinSeverity(former_);
}

void LogCapture::OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Counts lines, not occurrences: a line that holds |text| twice counts once, and an empty |text|
// matches each line.
int LogCapture::Count(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace qvtest
