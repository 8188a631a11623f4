// The runner of the program tests: a program's output is drained while the test
// waits on something else (a program that logs more than a pipe holds still runs
// to its end), and a program runs where its place says, the test's Xvfb reachable
// there through the server's own socket file; a place that cannot be made ends the
// child saying which step failed.
#include "support/ui/ProgramProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/kit/KitTime.h"
#include "support/platform/XvfbServer.h"

namespace program_process_test {

using uitest::ProgramPlace;
using uitest::ProgramProcess;

constexpr int kRunMs = 6 * qvtest::kLongWaitMs;
const std::vector<std::string> kShellEnvironment = {"PATH=/usr/bin:/bin", "LANG=C"};

// Waits for |pid| to exit through a pidfd of the test's own, not through the
// runner, which would read the output meanwhile; false when it still runs.
bool ExitsWithin(pid_t pid, int ms) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  pollfd exited{pidfd, POLLIN, 0};
  const bool done = ::poll(&exited, 1, ms) == 1;
  ::close(pidfd);
  return done;
}

std::string NetworkNamespaceOf(const std::string& pid) {
  char target[64] = {};
  const ssize_t got = ::readlink(("/proc/" + pid + "/ns/net").c_str(), target, sizeof target - 1);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

TEST(ProgramProcessTest, AProgramThatLogsMoreThanAPipeHoldsRunsToItsEndWhileTheTestLooksElsewhere) {
  // 1 MiB and a last line, far more than a pipe holds (64 KiB).
  constexpr size_t kFlood = 1 << 20;
  ProgramProcess program({"/bin/sh", "-c", "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' x; echo; echo end"},
                         kShellEnvironment);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(ExitsWithin(program.pid(), kRunMs)) << "blocked in its write after " << program.output().size();
  int status = -1;
  ASSERT_TRUE(program.WaitExit(kRunMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string output = program.output();
  EXPECT_EQ(output.size(), kFlood + 5);
  EXPECT_EQ(output.substr(output.size() - 5), "\nend\n");
  EXPECT_TRUE(program.WaitForOutput("end", 0));
}

TEST(ProgramProcessTest, WaitForOutputEndsWithTheOutputWhenTheTextNeverComes) {
  ProgramProcess program({"/bin/sh", "-c", "echo one; exec sleep 600"}, kShellEnvironment);
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(program.WaitForOutput("one", kRunMs));
  int status = -1;
  EXPECT_FALSE(program.WaitExit(0, &status)) << "still sleeping";
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(program.WaitExit(kRunMs, &status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(program.WaitForOutput("two", kRunMs));
  EXPECT_EQ(program.output(), "one\n");
}

// Where the program runs: its network namespace, and the test's Xvfb as it sees it.
struct PlaceCase {
  const char* label;
  ProgramPlace::Network network;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.label; }

class ProgramPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ProgramPlaceTest, TheProgramRunsThereAndReachesTheTestsXvfbThroughItsOwnSocketFile) {
  qvtest::XvfbServer* xvfb = qvtest::XvfbServer::Shared();
  if (xvfb == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
  std::string why;
  ProgramPlace own = ProgramPlace::OwnNetwork(*xvfb);
  if (!ProgramProcess::CanPlace(own, &why)) GTEST_SKIP() << "no namespaces can be made here: " << why;
  // The server's socket file lives in the fixture's own folder, out of reach of
  // any other X server that takes the same display number.
  ASSERT_NE(xvfb->socketFolder(), qvtest::XvfbServer::kSocketFolder);
  const std::string number = xvfb->display().substr(1);
  struct stat server {};
  ASSERT_EQ(::stat((xvfb->socketFolder() + "/X" + number).c_str(), &server), 0);
  ASSERT_TRUE(S_ISSOCK(server.st_mode));

  // A process of another network namespace whose namespace the program may join.
  ProgramProcess other({"/bin/sh", "-c", "echo ready; exec sleep 600"}, kShellEnvironment,
                       ProgramPlace::OwnNetwork(*xvfb));
  ASSERT_TRUE(other.WaitForOutput("ready", kRunMs)) << other.output();

  const PlaceCase& c = GetParam();
  ProgramPlace place;
  place.network = c.network;
  place.networkOf = other.pid();
  place.x11SocketFolder = ProgramPlace::X11FolderOf(*xvfb);
  ProgramProcess program({"/bin/sh", "-c", "readlink /proc/self/ns/net; stat -c %i /tmp/.X11-unix/X" + number},
                         kShellEnvironment, place);
  int status = -1;
  ASSERT_TRUE(program.WaitExit(kRunMs, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.output();
  std::istringstream lines(program.output());
  std::string network;
  std::string inode;
  lines >> network >> inode;
  const std::string test = NetworkNamespaceOf("self");
  switch (c.network) {
    case ProgramPlace::Network::kTest:
      EXPECT_EQ(network, test);
      break;
    case ProgramPlace::Network::kOwn:
      EXPECT_NE(network, test);
      EXPECT_NE(network, NetworkNamespaceOf(std::to_string(other.pid())));
      break;
    case ProgramPlace::Network::kOfProcess:
      EXPECT_EQ(network, NetworkNamespaceOf(std::to_string(other.pid())));
      EXPECT_NE(network, test);
      break;
  }
  EXPECT_EQ(inode, std::to_string(server.st_ino)) << "not the test's server's socket";
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramPlaceTest,
                         ::testing::Values(PlaceCase{"test_network", ProgramPlace::Network::kTest},
                                           PlaceCase{"own_network", ProgramPlace::Network::kOwn},
                                           PlaceCase{"network_of_a_process", ProgramPlace::Network::kOfProcess}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ProgramProcessTest, APlaceThatCannotBeMadeEndsTheChildSayingWhichStepFailed) {
  ProgramPlace place;
  place.network = ProgramPlace::Network::kOfProcess;
  place.networkOf = std::numeric_limits<pid_t>::max();  // above any PID the system gives
  ProgramProcess program({"/bin/true"}, kShellEnvironment, place);
  ASSERT_TRUE(program.started());
  int status = -1;
  ASSERT_TRUE(program.WaitExit(kRunMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_EQ(program.output(), "program place: opening the network namespace failed: errno 2\n");
  std::string why;
  EXPECT_FALSE(ProgramProcess::CanPlace(place, &why));
  EXPECT_NE(why.find("opening the network namespace"), std::string::npos) << why;
}

}  // namespace program_process_test
