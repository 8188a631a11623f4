/*
 * Formats each log statement into one line and delivers it to standard error, an optional file and
 * the registered sinks. The LogMessage constructor writes the prefix into a stream, the caller
 * appends its text, and the destructor adds any errno text and delivers the line. The threshold
 * and the output switches are atomics read without a lock, while the file and the sink list share
 * one mutex. CheckFailed bypasses all this and writes straight to standard error before it aborts.
 */
#include "base/Logging.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/Check.h"

namespace talk_base {
namespace {

std::atomic<int> g_min_severity{LS_INFO};
std::atomic<bool> g_to_stderr{true};
std::atomic<bool> g_timestamps{true};
std::atomic<bool> g_threads{false};

struct LogState {
  // Guards the fields below and is held during delivery. It is not recursive, so a sink must not
  // add or remove sinks from OnLogMessage either.
  std::mutex mutex;
  FILE* file = nullptr;
  std::string file_path;
  std::vector<LogSink*> sinks;
};

// Never destroyed: lines may be logged from static destructors.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char SeverityLetter(LoggingSeverity s) {
  // The clamp keeps a numeric LOG_V severity inside the table: 7 gives 'E'.
  static const char kLetters[] = "SVIWE";
  return kLetters[std::clamp(static_cast<int>(s), 0, 4)];
}

// mkdir -p of the folders above |path|; new folders are the owner's only (log lines
// may say more than others should read). A failure shows when the file is opened.
void MakeParentFolders(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  // For "/a/b/x.log", slash is 4: "/a" is made at pos 2 and "/a/b" at pos 4. Starting at 1 skips
  // the root.
  for (size_t pos = 1; pos <= slash; ++pos) {
    if (pos != slash && path[pos] != '/') continue;
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return text ? text : "unknown error";
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity severity, int err)
    : severity_(severity), err_(err) {
  if (g_timestamps.load(std::memory_order_relaxed)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0; 45678901 ns prints as ".045".
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03ld ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, ts.tv_nsec / 1000000);
    stream_ << stamp;
  }
  if (g_threads.load(std::memory_order_relaxed)) stream_ << "[tid " << gettid() << "] ";
  stream_ << '[' << SeverityLetter(severity) << "] " << BaseName(file) << ':' << line << ": ";
}

void LogMessage::LogTimestamps(bool on) { g_timestamps.store(on); }

void LogMessage::LogThreads(bool on) { g_threads.store(on); }

LogMessage::~LogMessage() {
  // err_ was captured at construction, so library calls made since then cannot change the code
  // reported.
  if (err_ != 0) stream_ << ": " << ErrnoText(err_) << " (errno " << err_ << ")";
  const std::string line = stream_.str();
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (g_to_stderr.load(std::memory_order_relaxed)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (state.file) {
    std::fprintf(state.file, "%s\n", line.c_str());
    // Flushed per line, so that a later abort does not lose it in the stdio buffer.
    std::fflush(state.file);
  }
  for (LogSink* sink : state.sinks) sink->OnLogMessage(severity_, line);
}

bool LogMessage::Loggable(LoggingSeverity severity) {
  return static_cast<int>(severity) >= g_min_severity.load(std::memory_order_relaxed);
}

void LogMessage::SetMinSeverity(int severity) {
  // The upper clamp means errors cannot be switched off: 9 is stored as 4.
  g_min_severity.store(std::clamp(severity, 0, static_cast<int>(LS_ERROR)));
}

LoggingSeverity LogMessage::GetMinSeverity() {
  return static_cast<LoggingSeverity>(g_min_severity.load());
}

void LogMessage::SetLogToStderr(bool enabled) { g_to_stderr.store(enabled); }

bool LogMessage::SetLogFile(const std::string& path, bool truncate) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.file) {
    std::fclose(state.file);
    state.file = nullptr;
    state.file_path.clear();
  }
  if (path.empty()) return true;
  MakeParentFolders(path);
  // The "e" sets close-on-exec, so programs started later do not inherit the descriptor.
  FILE* f = std::fopen(path.c_str(), truncate ? "we" : "ae");
  if (!f) {
    // Written directly because LOG would lock state.mutex again, which this thread holds.
    std::fprintf(stderr, "cannot open log file %s: %s\n", path.c_str(), ErrnoText(errno).c_str());
    return false;
  }
  state.file = f;
  state.file_path = path;
  return true;
}

std::string LogMessage::GetLogFile() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.file_path;
}

void LogMessage::AddLogSink(LogSink* sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sinks.push_back(sink);
}

void LogMessage::RemoveLogSink(LogSink* sink) {
  LogState& state = State();
  // Waits for a delivery in progress on another thread to finish.
  std::lock_guard<std::mutex> lock(state.mutex);
  // Erases one entry only; a sink added twice must be removed twice.
  auto it = std::find(state.sinks.begin(), state.sinks.end(), sink);
  if (it != state.sinks.end()) state.sinks.erase(it);
}

// Takes no logging lock, so a check can also fail while a line is being delivered.
void CheckFailed(const char* file, int line, const char* expr, const char* msg) {
  std::fprintf(stderr, "%s:%d: check failed: %s %s\n", BaseName(file), line, expr, msg);
  std::fflush(stderr);
  std::abort();
}

}  // namespace talk_base
