// Logging: severity, source file and line, a process-wide threshold, and sinks.
// Usage: LOG(LS_INFO) << "Connect: " << address;  LOG_ERRNO(LS_ERROR) << "bind";
// Severities follow the system's numbering: 0 the most detailed, 2 information,
// 3 warning, 4 error. A line below the threshold costs one comparison.
//
// Threading: every call is safe from any thread; sinks are called under the
// logging lock, one line at a time, and must not log themselves.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace talk_base {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // |line| is the formatted line without a trailing newline.
  virtual void OnLogMessage(LoggingSeverity severity, std::string_view line) = 0;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity severity, int err = 0);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  static bool Loggable(LoggingSeverity severity);
  // Lines below |severity| are dropped everywhere. Severities outside 0-4 are clamped.
  static void SetMinSeverity(int severity);
  static LoggingSeverity GetMinSeverity();

  // Standard error gets every loggable line while enabled (the default).
  static void SetLogToStderr(bool enabled);

  // What a line starts with: the local time (on by default) and the OS thread id
  // ("[tid 1234]", off by default).
  static void LogTimestamps(bool on);
  static void LogThreads(bool on);

  // Replaces the file sink: closes the file in use and opens |path| for appending
  // (or emptied first with |truncate|), creating its missing folders readable by
  // the owner only. An empty path only closes. Returns false (and keeps no file)
  // when the file cannot be opened; the failure is written to standard error.
  static bool SetLogFile(const std::string& path, bool truncate = false);
  static std::string GetLogFile();

  // Extra sinks (tests capture lines this way). The caller keeps ownership and
  // removes the sink before destroying it.
  static void AddLogSink(LogSink* sink);
  static void RemoveLogSink(LogSink* sink);

 private:
  LoggingSeverity severity_;
  int err_;
  std::ostringstream stream_;
};

// Swallows the stream expression when the line is not loggable.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// The text of an errno value, as strerror_r gives it.
std::string ErrnoText(int err);

}  // namespace talk_base

#define LOG_SEVERE_IF(sev, err)                              \
  !::talk_base::LogMessage::Loggable(sev)                    \
      ? (void)0                                              \
      : ::talk_base::LogMessageVoidify() &                   \
            ::talk_base::LogMessage(__FILE__, __LINE__, sev, err).stream()

#define LOG(sev) LOG_SEVERE_IF(::talk_base::sev, 0)
// A numeric severity (0-4), as the system's own log statements carry.
#define LOG_V(sev) LOG_SEVERE_IF(static_cast<::talk_base::LoggingSeverity>(sev), 0)
// Appends ": <strerror> (errno N)" for the current errno.
#define LOG_ERRNO(sev) LOG_SEVERE_IF(::talk_base::sev, errno)
#define LOG_ERR_EX(sev, err) LOG_SEVERE_IF(::talk_base::sev, err)
