// Discovery between network namespaces the test makes (root only; skipped when a
// namespace cannot be made): A has a veth to B (10.200.1.0/24) and one to C
// (10.200.2.0/24). A's scanner, on the default network list and the product's
// ports, queries both networks; B and C each catch its queries, and an advertiser
// in B answers, which A's tracer reports.
//
// The veth pairs are made inside the namespaces (never in the host's), and the
// namespaces, with the veths in them, go however the test ends. Each side runs
// lan_netns_helper in a process of its own, since entering a namespace moves only
// the calling thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/kit/KitTime.h"

extern char** environ;

namespace lan_netns_test {

// A process started without a shell; its standard output and error come through
// one pipe. Killed and reaped when dropped while it runs.
class NetnsProcess {
 public:
  explicit NetnsProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_Pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_Out = pipeFds[0];
  }
  ~NetnsProcess() {
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGKILL);
      int status = 0;
      ::waitpid(m_Pid, &status, 0);
    }
    if (m_Out >= 0) ::close(m_Out);
  }
  NetnsProcess(const NetnsProcess&) = delete;
  NetnsProcess& operator=(const NetnsProcess&) = delete;

  bool Started() const { return m_Pid > 0; }
  // True once a whole output line equals |line|, within |ms|.
  bool WaitForLine(const std::string& line, int ms) {
    qvtest::Stopwatch watch;
    for (;;) {
      if (HasLine(line)) return true;
      const int left = ms - static_cast<int>(watch.ElapsedMs());
      if (left <= 0 || !ReadSome(left)) return HasLine(line);
    }
  }
  // The exit code once it ended within |ms|; -1 when it did not (it is then
  // killed) or ended by a signal.
  int Wait(int ms) {
    qvtest::Stopwatch watch;
    while (m_Pid > 0) {
      int status = 0;
      if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        while (ReadSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (watch.ElapsedMs() >= ms) break;
      if (!ReadSome(20) && m_Out < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(m_Output);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  const std::string& Output() const { return m_Output; }

 private:
  bool HasLine(const std::string& line) const {
    return ("\n" + m_Output).find("\n" + line + "\n") != std::string::npos;
  }
  // Reads what arrives within |ms|; false at the end of the output or when nothing
  // came.
  bool ReadSome(int ms) {
    if (m_Out < 0) return false;
    pollfd entry{m_Out, POLLIN, 0};
    if (::poll(&entry, 1, ms) != 1) return false;
    char buffer[4096];
    const ssize_t n = ::read(m_Out, buffer, sizeof(buffer));
    if (n <= 0) {
      ::close(m_Out);
      m_Out = -1;
      return false;
    }
    m_Output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t m_Pid = -1;
  int m_Out = -1;
  std::string m_Output;
};

// Runs a command to its end within 10 s; its exit code, -1 when it could not run
// or did not end in time. Its output is kept in |output| when given.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr) {
  NetnsProcess process(argv);
  if (!process.Started()) return -1;
  const int code = process.Wait(10000);
  if (output != nullptr) *output = process.Output();
  return code;
}

// Namespaces named for this process, deleted (with the veths in them) when it
// goes.
class NetnsSet {
 public:
  ~NetnsSet() {
    for (const std::string& name : m_Names) RunCommand({"ip", "netns", "delete", name});
  }
  bool Add(const std::string& name) {
    // A namespace of this name can only be left by a dead process of this pid.
    RunCommand({"ip", "netns", "delete", name});
    if (RunCommand({"ip", "netns", "add", name}) != 0) return false;
    m_Names.push_back(name);
    return true;
  }

 private:
  std::vector<std::string> m_Names;
};

TEST(LanNetnsTest, AScannerOnTheDefaultListQueriesEachNetworkAndFindsTheAdvertiser) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string pid = std::to_string(::getpid());
  const std::string a = "qvlanA" + pid;
  const std::string b = "qvlanB" + pid;
  const std::string c = "qvlanC" + pid;
  NetnsSet namespaces;
  if (!namespaces.Add(a)) GTEST_SKIP() << "a network namespace cannot be made here";
  ASSERT_TRUE(namespaces.Add(b));
  ASSERT_TRUE(namespaces.Add(c));

  const std::vector<std::vector<std::string>> setup = {
      {"ip", "-n", a, "link", "add", "a-b", "type", "veth", "peer", "name", "b-a", "netns", b},
      {"ip", "-n", a, "link", "add", "a-c", "type", "veth", "peer", "name", "c-a", "netns", c},
      {"ip", "-n", a, "addr", "add", "10.200.1.1/24", "broadcast", "+", "dev", "a-b"},
      {"ip", "-n", a, "addr", "add", "10.200.2.1/24", "broadcast", "+", "dev", "a-c"},
      {"ip", "-n", b, "addr", "add", "10.200.1.2/24", "broadcast", "+", "dev", "b-a"},
      {"ip", "-n", c, "addr", "add", "10.200.2.2/24", "broadcast", "+", "dev", "c-a"},
      {"ip", "-n", a, "link", "set", "a-b", "up"},
      {"ip", "-n", a, "link", "set", "a-c", "up"},
      {"ip", "-n", b, "link", "set", "b-a", "up"},
      {"ip", "-n", c, "link", "set", "c-a", "up"},
  };
  for (const auto& command : setup) {
    std::string output;
    ASSERT_EQ(RunCommand(command, &output), 0) << command[3] << " " << command[4] << ": "
                                               << output;
  }

  const std::string helper = QV_LAN_NETNS_HELPER;
  auto in = [&](const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, helper};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<NetnsProcess>(argv);
  };
  auto captureB = in(b, {"capture", "6618", "3", "15000"});
  auto captureC = in(c, {"capture", "6618", "3", "15000"});
  auto advertiser = in(b, {"advertise", "7123", "30000"});
  for (NetnsProcess* side : {captureB.get(), captureC.get(), advertiser.get()}) {
    ASSERT_TRUE(side->Started());
    ASSERT_TRUE(side->WaitForLine("ready", 10000)) << side->Output();
  }
  auto scanner = in(a, {"scan", "15000"});
  ASSERT_TRUE(scanner->Started());

  struct Network {
    NetnsProcess* capture;
    const char* from;
  };
  for (const Network& n : {Network{captureB.get(), "10.200.1.1"}, Network{captureC.get(),
                                                                          "10.200.2.1"}}) {
    SCOPED_TRACE(n.from);
    ASSERT_EQ(n.capture->Wait(20000), 0) << n.capture->Output();
    const std::vector<std::string> queries = n.capture->LinesStartingWith("query ");
    ASSERT_EQ(queries.size(), 3u);
    for (const std::string& q : queries) {
      EXPECT_EQ(q, std::string("query ") + n.from + " 1 192 host-a user");
    }
  }
  ASSERT_EQ(scanner->Wait(20000), 0) << scanner->Output();
  EXPECT_EQ(scanner->LinesStartingWith("found "),
            (std::vector<std::string>{"found host-b 10.200.1.2 7123"}));
}

}  // namespace lan_netns_test
