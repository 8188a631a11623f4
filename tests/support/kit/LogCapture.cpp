/*
 * Collects log lines by registering itself as a sink for its lifetime. The constructor saves the
 * severity threshold before changing it and the destructor restores it. Logging threads append
 * while the test searches, so both sides take the same mutex.
 */
#include "support/kit/LogCapture.h"

namespace qvtest {

LogCapture::LogCapture(talk_base::LoggingSeverity minSeverity, bool quiet)
    : former_(talk_base::LogMessage::GetMinSeverity()), quiet_(quiet) {
  talk_base::LogMessage::SetMinSeverity(minSeverity);
  if (quiet_) talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::AddLogSink(this);
}

LogCapture::~LogCapture() {
  // Unregisters first, so that no line is delivered once the members start to be destroyed.
  talk_base::LogMessage::RemoveLogSink(this);
  if (quiet_) talk_base::LogMessage::SetLogToStderr(true);
  talk_base::LogMessage::SetMinSeverity(former_);
}

void LogCapture::OnLogMessage(talk_base::LoggingSeverity, std::string_view line) {
  std::lock_guard<std::mutex> lock(*mutex_);
  // Copies the text, since the view need not outlive the call.
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(*mutex_);
  return lines_;
}

int LogCapture::Count(std::string_view text) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  int count = 0;
  for (const std::string& line : lines_) {
    // A line counts once, however often it contains the text.
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

int LogCapture::IndexOf(std::string_view text) const {
  std::lock_guard<std::mutex> lock(*mutex_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace qvtest
