// The companion Wi-Fi utility as a child: a script plays StatusBarApp. Launch starts
// one child only, Terminate's SIGTERM reaches that child and reaps it, a child that
// ended by itself is launched anew, and a missing or non-executable program starts
// nothing.
#include "app/WifiUtility.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/platform/LogCounter.h"

namespace wifi_utility_test {

class WifiUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qv-wifi-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A StatusBarApp running |body| with its folder in $dir.
  void WriteProgram(const std::string& body, mode_t mode = 0700) {
    const std::filesystem::path path = folder_ / "StatusBarApp";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "dir=$(dirname \"$0\")\n"
                        << body;
    ::chmod(path.c_str(), mode);
  }
  // Notes its PID in "started" once its SIGTERM trap is set, and in "terminated"
  // when the signal comes.
  static std::string Waiting() {
    return "trap 'echo $$ > \"$dir/terminated\"; kill $! 2>/dev/null; exit 0' TERM\n"
           "echo $$ > \"$dir/started.tmp\"; mv \"$dir/started.tmp\" \"$dir/started\"\n"
           "while :; do sleep 1 & wait $!; done\n";
  }
  bool Has(const char* name) { return std::filesystem::exists(folder_ / name); }
  std::string Read(const char* name) {
    std::string text;
    std::ifstream(folder_ / name) >> text;
    return text;
  }

  apptest::ScopedTestGuiThread gui_;  // the utility's thread
  std::filesystem::path folder_;
};

TEST_F(WifiUtilityTest, TerminateSendsSigtermToOurChildAndReapsIt) {
  WriteProgram(Waiting());
  WifiUtility utility(QString::fromStdString(folder_.string()));
  ASSERT_TRUE(utility.Launch());
  const pid_t child = utility.ChildPid();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Has("started"); }));
  EXPECT_EQ(Read("started"), std::to_string(child));
  // A running utility is not started twice.
  EXPECT_TRUE(utility.Launch());
  EXPECT_EQ(utility.ChildPid(), child);

  utility.Terminate();
  EXPECT_EQ(utility.ChildPid(), 0);
  EXPECT_EQ(Read("terminated"), std::to_string(child));
  // Reaped: the PID is no longer ours (no zombie left behind).
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  utility.Terminate();  // nothing left to end
}

// The process ignores SIGPIPE (start-up does) and a thread may block signals: the
// child starts with neither, so SIGTERM can end it. The utility reads its own masks
// with the shell's builtin read: a command it forked could read them while the
// shell blocks every signal around its fork.
TEST_F(WifiUtilityTest, TheChildStartsWithDefaultSignals) {
  WriteProgram("while read -r name mask; do\n"
               "  case $name in SigBlk:|SigIgn:) echo \"$name $mask\";; esac\n"
               "done < /proc/$$/status > \"$dir/signals.tmp\"\n"
               "mv \"$dir/signals.tmp\" \"$dir/signals\"\n" + Waiting());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  struct sigaction savedTerm {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &savedPipe), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &savedTerm), 0);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigset_t savedMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &savedMask), 0);
  WifiUtility utility(QString::fromStdString(folder_.string()));
  const bool launched = utility.Launch();
  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGTERM, &savedTerm, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  ASSERT_TRUE(launched);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Has("started"); }));
  std::ifstream signals(folder_ / "signals");
  std::string name;
  std::string mask;
  int masks = 0;
  while (signals >> name >> mask) {
    ++masks;
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGTERM - 1))), 0u) << name << " " << mask;
  }
  EXPECT_EQ(masks, 2) << "the blocked and the ignored signals";
  const pid_t child = utility.ChildPid();
  const auto start = std::chrono::steady_clock::now();
  utility.Terminate();
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(WifiUtility::kTerminateBoundMs));
  EXPECT_EQ(Read("terminated"), std::to_string(child));
}

TEST_F(WifiUtilityTest, AChildThatEndedIsLaunchedAnewAndTheDestructorEndsOne) {
  WriteProgram("exit 0\n");
  pid_t second = 0;
  {
    WifiUtility utility(QString::fromStdString(folder_.string()));
    ASSERT_TRUE(utility.Launch());
    const pid_t first = utility.ChildPid();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return utility.ChildPid() == 0; }));
    WriteProgram(Waiting());
    ASSERT_TRUE(utility.Launch());
    second = utility.ChildPid();
    EXPECT_NE(second, first);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Has("started"); }));
  }
  EXPECT_EQ(Read("terminated"), std::to_string(second));
}

TEST_F(WifiUtilityTest, NoProgramStartsNothing) {
  struct Case {
    const char* name;
    bool write;
    mode_t mode;
  };
  for (const Case& c : {Case{"missing", false, 0}, Case{"not executable", true, 0600}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_ / "StatusBarApp");
    if (c.write) WriteProgram(Waiting(), c.mode);
    qvtest::LogCounter log("StatusBarApp does not executable");
    WifiUtility utility(QString::fromStdString(folder_.string()));
    EXPECT_FALSE(utility.Launch());
    EXPECT_EQ(utility.ChildPid(), 0);
    EXPECT_EQ(log.count(), 1);
    EXPECT_FALSE(Has("started"));
  }
  EXPECT_FALSE(WifiUtility::restartSystem());
}

}  // namespace wifi_utility_test
