// Discovery and the stream announcer between network namespaces the test makes
// (root only; skipped when a namespace cannot be made): A has a veth to B
// (10.200.1.0/24) and one to C (10.200.2.0/24). A's scanner, on the default
// network list and the product's ports, queries both networks; B and C each catch
// its queries, and an advertiser in B answers, which A's tracer reports. An
// announcer in B with the product's settings answers A from B's network, not from
// A's other address (B routes to it, so only the sender check keeps it silent).
//
// The veth pairs are made inside the namespaces (never in the host's), and the
// namespaces, with the veths in them, go however the test ends. Each side runs
// lan_netns_helper in a process of its own, since entering a namespace moves only
// the calling thread. Every set-up step the system refuses (a namespace, a veth,
// an address, or entering a namespace, which remounts / as a slave and fails
// where / is no mount point, as in a chroot) skips the test with the command and
// what ip said.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"

namespace lan_netns_test {

// The path of iproute2's ip; empty when there is none.
std::string IpCommand() {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  for (size_t begin = 0; begin <= path.size();) {
    size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(begin, end - begin) + "/ip";
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// Runs ip with |args| to its end within 10 s; its exit code, -1 when it could not
// run or did not end in time. Its standard error goes to |log| when given.
int RunIp(const std::string& ip, const std::vector<std::string>& args,
          std::string* log = nullptr) {
  qvtest::ChildProcess process(ip, args);
  int status = 0;
  if (!process.started()) {
    if (log != nullptr) *log = "it did not start";
    return -1;
  }
  const bool ended = process.WaitExit(10000, &status);
  if (log != nullptr) *log = ended ? process.Log() : "it did not end within 10 s";
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs one set-up step; empty when it went, else why not: the command, its exit
// code and what it said.
std::string Refusal(const std::string& ip, const std::vector<std::string>& args) {
  std::string log;
  const int code = RunIp(ip, args, &log);
  if (code == 0) return "";
  std::string why = "ip";
  for (const std::string& arg : args) why += " " + arg;
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  return why + " (exit " + std::to_string(code) + "): " + log;
}

// Namespaces named for this process, deleted (with the veths in them) when it
// goes.
class NetnsSet {
 public:
  explicit NetnsSet(std::string ip) : m_Ip(std::move(ip)) {}
  ~NetnsSet() {
    for (const std::string& name : m_Names) RunIp(m_Ip, {"netns", "delete", name});
  }
  // Empty when made, else Refusal's answer.
  std::string Add(const std::string& name) {
    // A namespace of this name can only be left by a dead process of this pid.
    RunIp(m_Ip, {"netns", "delete", name});
    const std::string why = Refusal(m_Ip, {"netns", "add", name});
    if (why.empty()) m_Names.push_back(name);
    return why;
  }

 private:
  const std::string m_Ip;
  std::vector<std::string> m_Names;
};

// The lines |child| writes until one equals |last| (included), within |ms|.
std::vector<std::string> LinesUntil(qvtest::ChildProcess& child, const std::string& last,
                                    int ms) {
  std::vector<std::string> lines;
  qvtest::Stopwatch watch;
  std::string line;
  while (child.ReadLine(&line, static_cast<int>(ms - watch.ElapsedMs()))) {
    lines.push_back(line);
    if (line == last) break;
  }
  return lines;
}

TEST(LanNetnsTest, OnTheDefaultNetworkListScanningFindsTheAdvertiserAndTheAnnouncerAnswersItsNetwork) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string ip = IpCommand();
  if (ip.empty()) GTEST_SKIP() << "no ip command (iproute2)";
  const std::string pid = std::to_string(::getpid());
  const std::string a = "qvlanA" + pid;
  const std::string b = "qvlanB" + pid;
  const std::string c = "qvlanC" + pid;
  // Made before the children, so they are killed before it deletes the namespaces.
  NetnsSet namespaces(ip);
  for (const std::string& name : {a, b, c}) {
    const std::string why = namespaces.Add(name);
    if (!why.empty()) GTEST_SKIP() << "a set-up step is refused here: " << why;
  }

  const std::vector<std::vector<std::string>> setup = {
      {"-n", a, "link", "add", "a-b", "type", "veth", "peer", "name", "b-a", "netns", b},
      {"-n", a, "link", "add", "a-c", "type", "veth", "peer", "name", "c-a", "netns", c},
      {"-n", a, "addr", "add", "10.200.1.1/24", "broadcast", "+", "dev", "a-b"},
      {"-n", a, "addr", "add", "10.200.2.1/24", "broadcast", "+", "dev", "a-c"},
      {"-n", b, "addr", "add", "10.200.1.2/24", "broadcast", "+", "dev", "b-a"},
      {"-n", c, "addr", "add", "10.200.2.2/24", "broadcast", "+", "dev", "c-a"},
      {"-n", a, "link", "set", "a-b", "up"},
      {"-n", a, "link", "set", "a-c", "up"},
      {"-n", b, "link", "set", "b-a", "up"},
      {"-n", c, "link", "set", "c-a", "up"},
      {"-n", b, "route", "add", "default", "via", "10.200.1.1"},
  };
  for (const auto& command : setup) {
    const std::string why = Refusal(ip, command);
    if (!why.empty()) GTEST_SKIP() << "a set-up step is refused here: " << why;
  }
  // Entering each namespace as the sides will: ip remounts / and /sys for the
  // command it runs there.
  for (const std::string& name : {a, b, c}) {
    const std::string why = Refusal(ip, {"netns", "exec", name, "true"});
    if (!why.empty()) GTEST_SKIP() << "a set-up step is refused here: " << why;
  }

  auto in = [&](const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"netns", "exec", ns, QV_TEST_PROGRAM_LAN_NETNS_HELPER};
    words.insert(words.end(), args.begin(), args.end());
    return std::make_unique<qvtest::ChildProcess>(ip, words);
  };
  // Bounds for a slow machine: a side under a sanitizer on a loaded machine has
  // taken more than 10 s to get ready. The sides end as soon as they did their part
  // (or are ended with the test), so these only cap a failing run.
  const std::string sideMs = std::to_string(6 * qvtest::kLongWaitMs);
  const int lineMs = 3 * qvtest::kLongWaitMs;
  auto captureB = in(b, {"capture", "6618", "3", sideMs});
  auto captureC = in(c, {"capture", "6618", "3", sideMs});
  auto advertiser = in(b, {"advertise", "7123", sideMs});
  auto announcer = in(b, {"announce", sideMs});
  for (qvtest::ChildProcess* side :
       {captureB.get(), captureC.get(), advertiser.get(), announcer.get()}) {
    ASSERT_TRUE(side->started());
    std::string line;
    ASSERT_TRUE(side->ReadLine(&line, lineMs)) << side->Log();
    ASSERT_EQ(line, "ready") << side->Log();
  }
  auto scanner = in(a, {"scan", sideMs});
  ASSERT_TRUE(scanner->started());

  struct Network {
    qvtest::ChildProcess* capture;
    std::string from;
  };
  for (const Network& n : {Network{captureB.get(), "10.200.1.1"},
                           Network{captureC.get(), "10.200.2.1"}}) {
    SCOPED_TRACE(n.from);
    const std::string query = "query " + n.from + " 1 192 host-a user";
    EXPECT_EQ(LinesUntil(*n.capture, "done", lineMs),
              (std::vector<std::string>{query, query, query, "done"}))
        << n.capture->Log();
  }
  EXPECT_EQ(LinesUntil(*scanner, "found host-b 10.200.1.2 7123", lineMs),
            (std::vector<std::string>{"ready", "found host-b 10.200.1.2 7123"}))
      << scanner->Log();
  int status = -1;
  EXPECT_TRUE(scanner->WaitExit(lineMs, &status));
  EXPECT_EQ(status, 0);

  struct Question {
    const char* from;
    int waitMs;
    const char* expected;
  };
  for (const Question& q : {Question{"10.200.1.1", lineMs, "answer 1024 1280 720 16 2 44100"},
                            Question{"10.200.2.1", 1000, "none"}}) {
    SCOPED_TRACE(q.from);
    auto asker = in(a, {"ask", q.from, "10.200.1.2", std::to_string(q.waitMs)});
    std::string line;
    ASSERT_TRUE(asker->ReadLine(&line, q.waitMs + lineMs)) << asker->Log();
    EXPECT_EQ(line, q.expected);
  }
}

}  // namespace lan_netns_test
