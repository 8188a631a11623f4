/*
 * Drives the logging macros through a sink that stores each line with its severity, and through
 * log files in a temporary folder. The settings are static on LogMessage and so shared between
 * tests: the fixture saves the threshold, silences stderr and attaches its sink before a test,
 * then detaches and restores afterwards. A test sets the threshold first, logs, and then checks
 * the stored lines or reads the file back.
 */
#include "base/Logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talk_base {
namespace {

class CaptureSink : public LogSink {
 public:
  void OnLogMessage(LoggingSeverity severity, std::string_view line) override {
    // Stores a copy, as the view's text need not outlive the call.
    lines.emplace_back(line);
    severities.push_back(severity);
  }
  std::vector<std::string> lines;
  std::vector<LoggingSeverity> severities;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LogMessage::GetMinSeverity();
    LogMessage::SetLogToStderr(false);
    LogMessage::AddLogSink(&sink_);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so it must be detached before the fixture is destroyed.
    LogMessage::RemoveLogSink(&sink_);
    LogMessage::SetLogToStderr(true);
    LogMessage::SetMinSeverity(saved_);
    LogMessage::SetLogFile("");
  }
  CaptureSink sink_;
  LoggingSeverity saved_{};
};

TEST_F(LoggingTest, ThresholdDropsLowerSeveritiesAndLinesCarryFileAndLine) {
  LogMessage::SetMinSeverity(LS_WARNING);
  LOG(LS_INFO) << "hidden";
  LOG(LS_WARNING) << "Connect: shown";
  // The macro takes the severity as a number, and 4 arrives as LS_ERROR. It is entry 1, because
  // the dropped info line takes no entry.
  LOG_V(4) << "numeric";
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_NE(sink_.lines[0].find("LoggingTest.cpp:"), std::string::npos);
  EXPECT_NE(sink_.lines[0].find("[W]"), std::string::npos);
  EXPECT_NE(sink_.lines[0].find("Connect: shown"), std::string::npos);
  EXPECT_EQ(sink_.severities[1], LS_ERROR);
}

TEST_F(LoggingTest, LinesCanStartWithTimeAndThreadId) {
  LogMessage::SetMinSeverity(LS_INFO);
  LogMessage::LogThreads(true);
  LOG(LS_INFO) << "with both";
  // The fixture does not restore these two switches, so the test must turn timestamps back on
  // itself or later tests would log without them.
  LogMessage::LogTimestamps(false);
  LogMessage::LogThreads(false);
  LOG(LS_INFO) << "with neither";
  LogMessage::LogTimestamps(true);
  ASSERT_EQ(sink_.lines.size(), 2u);
  const std::string tid = "[tid " + std::to_string(gettid()) + "] [I]";
  EXPECT_NE(sink_.lines[0].find(tid), std::string::npos) << sink_.lines[0];
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sink_.lines[0][0]))) << sink_.lines[0];
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // nothing precedes the severity.
  EXPECT_EQ(sink_.lines[1].rfind("[I] LoggingTest.cpp:", 0), 0u) << sink_.lines[1];
}

TEST_F(LoggingTest, ErrnoVariantAppendsSystemText) {
  // Set directly before the macro, since a library call in between could change it.
  errno = ECONNREFUSED;
  LOG_ERRNO(LS_ERROR) << "connect";
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_NE(sink_.lines[0].find("errno " + std::to_string(ECONNREFUSED)), std::string::npos);
}

TEST_F(LoggingTest, FileSinkCanBeReplaced) {
  // The process id keeps test processes that run at once apart, and the removal clears what an
  // earlier run with the same id left.
  auto dir = std::filesystem::temp_directory_path() / ("qvlog-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto first = dir / "a" / "QVPlayer.log";
  auto second = dir / "b.log";
  ASSERT_TRUE(LogMessage::SetLogFile(first.string()));
  LOG(LS_ERROR) << "to first";
  ASSERT_TRUE(LogMessage::SetLogFile(second.string()));
  LOG(LS_ERROR) << "to second";
  LogMessage::SetLogFile("");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_NE(read(first).find("to first"), std::string::npos);
  EXPECT_EQ(read(first).find("to second"), std::string::npos);
  EXPECT_NE(read(second).find("to second"), std::string::npos);
  // Folders cannot be created under /proc, so this fails whatever rights the test has.
  EXPECT_FALSE(LogMessage::SetLogFile("/proc/no-such-dir/x.log"));

  // New folders are the owner's only; reopening appends unless asked to empty.
  const auto perms = std::filesystem::status(dir / "a").permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  ASSERT_TRUE(LogMessage::SetLogFile(first.string()));
  LOG(LS_ERROR) << "appended";
  LogMessage::SetLogFile("");
  EXPECT_NE(read(first).find("to first"), std::string::npos);
  EXPECT_NE(read(first).find("appended"), std::string::npos);
  ASSERT_TRUE(LogMessage::SetLogFile(first.string(), /*truncate=*/true));
  LOG(LS_ERROR) << "fresh";
  LogMessage::SetLogFile("");
  EXPECT_EQ(read(first).find("to first"), std::string::npos);
  EXPECT_NE(read(first).find("fresh"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talk_base
