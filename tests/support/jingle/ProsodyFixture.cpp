/*
 * Sets up a private server folder, writes certificates and a configuration into it, registers two
 * accounts with prosodyctl and then runs prosody as a direct child. Start repeats the
 * configuration and launch steps with a new port when the server exits or does not accept in time.
 * The stored process id ties the control methods together: a positive value means a child that has
 * not been reaped, and it goes back to -1 once the child has been waited for. Children write their
 * console output to one log, whose end is added to failure messages.
 */
#include "support/jingle/ProsodyFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/FreeLoopbackPort.h"

namespace jingletest {
namespace {

// Applies to each start attempt, so three attempts may wait up to 30 seconds in all.
constexpr int kReadyMs = 10000;
constexpr int kStopMs = 5000;
constexpr int kProsodyCtlMs = 20000;
constexpr int kStartAttempts = 3;

// The full path of |name| on the PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory and is passed over.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Shows only that something listens on the port, not that it is this server; WaitUntilAccepting
// therefore checks the child first.
bool LoopbackAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return accepted;
}

// A file that cannot be opened gives an empty string, so this can be used before a log exists.
std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace

const TestAccount& Alice() {
  static const TestAccount account{"alice", "alice-Secret-1"};
  return account;
}

const TestAccount& Bob() {
  static const TestAccount account{"bob", "bob-Secret-2"};
  return account;
}

bool ProsodyServer::IsInstalled() {
  return !FindProgram("prosody").empty() && !FindProgram("prosodyctl").empty();
}

ProsodyServer::ProsodyServer() = default;

ProsodyServer::~ProsodyServer() {
  Stop();
  if (!dir_.empty()) {
    // The error_code overload does not throw on a failed removal, which would end the process if
    // it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Meaningful only after a successful Start: until then the port is 0 and the CA path is empty.
QVJingleXmppOptions ProsodyServer::Options() const {
  QVJingleXmppOptions options;
  options.serverHost = "127.0.0.1";
  options.serverPort = port_;
  options.caFiles = {certs_.caFile};
  options.loginDeadlineMs = 15000;
  options.signallingJoinMs = 10000;
  return options;
}

bool ProsodyServer::Start() {
  std::string error;
  if (!IsInstalled()) {
    ADD_FAILURE() << "prosody is not installed";
    return false;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/qv-prosody-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no folder for the XMPP server under " << pattern;
    return false;
  }
  // Assigned only once the folder exists, because the destructor deletes whatever this names, with
  // its contents.
  dir_ = pattern;
  config_ = dir_ + "/prosody.cfg.lua";
  log_ = dir_ + "/console.log";
  if (mkdir((dir_ + "/data").c_str(), 0700) != 0 || mkdir((dir_ + "/certs").c_str(), 0700) != 0 ||
      !WriteTestCertificates(dir_ + "/certs", kTestDomain, &certs_, &error)) {
    ADD_FAILURE() << "XMPP server set-up: " << (error.empty() ? "no folders" : error);
    return false;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Another process may take the port between the probe and the server's bind:
    // the server then exits, and the next attempt takes another port.
    port_ = qvtest::FreeLoopbackPort();
    if (port_ == 0 || !WriteConfig(&error)) break;
    // Registered once: the accounts are kept in the data folder, which later attempts reuse with
    // only the port changed.
    if (attempt == 0) {
      for (const TestAccount* account : {&Alice(), &Bob()}) {
        if (!RunProsodyCtl({"register", account->node, kTestDomain, account->password}, &error)) {
          ADD_FAILURE() << "XMPP server set-up: " << error << "\n" << LogTail();
          return false;
        }
      }
    }
    // The -F option keeps prosody in the foreground, so the id returned is the server's own and
    // signals reach it directly.
    pid_ = Spawn(FindProgram("prosody"), {"prosody", "-F", "--config", config_});
    if (pid_ > 0 && WaitUntilAccepting(kReadyMs, &error)) return true;
    // Ends a server that ran but never accepted; if it had already exited, the id is -1 and this
    // does nothing.
    Stop();
  }
  ADD_FAILURE() << "the XMPP server did not start: " << error << "\n" << LogTail();
  return false;
}

bool ProsodyServer::WriteConfig(std::string* error) {
  std::ofstream out(config_, std::ios::trunc);
  out << "-- Written by the Jingle tests for this run only.\n";
  // Prosody refuses to run as root without this setting, and test containers often run as root.
  if (geteuid() == 0) out << "run_as_root = true\n";
  out << "daemonize = false\n"
      << "pidfile = \"" << dir_ << "/prosody.pid\"\n"
      << "data_path = \"" << dir_ << "/data\"\n"
      << "certificates = \"" << dir_ << "/certs\"\n"
      << "interfaces = { \"127.0.0.1\" }\n"
      << "c2s_interfaces = { \"127.0.0.1\" }\n"
      << "c2s_ports = { " << port_ << " }\n"
      << "c2s_direct_tls_ports = { }\n"
      << "legacy_ssl_ports = { }\n"
      << "s2s_ports = { }\n"
      << "modules_enabled = { \"tls\", \"saslauth\", \"ping\" }\n"
      << "modules_disabled = { \"s2s\" }\n"
      << "c2s_require_encryption = true\n"
      << "allow_unencrypted_plain_auth = false\n"
      << "authentication = \"internal_hashed\"\n"
      << "storage = \"internal\"\n"
      << "conflict_resolve = \"increment\"\n"
      << "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"" << dir_
      << "/prosody.log\" } }\n"
      << "VirtualHost \"" << kTestDomain << "\"\n"
      << "  ssl = { key = \"" << certs_.serverKeyFile << "\", certificate = \""
      << certs_.serverCertFile << "\" }\n"
      << "VirtualHost \"" << kMisnamedDomain << "\"\n"
      << "  ssl = { key = \"" << certs_.serverKeyFile << "\", certificate = \""
      << certs_.serverCertFile << "\" }\n";
  // Closed before the check, because buffered text may fail to reach the disk only when it is
  // flushed.
  out.close();
  if (!out) {
    *error = "the configuration could not be written to " + config_;
    return false;
  }
  return true;
}

bool ProsodyServer::RunProsodyCtl(const std::vector<std::string>& args, std::string* error) {
  // The same configuration as the server's, so the accounts land in the data folder the server
  // reads. The caller must pass at least one argument, as the error texts use the first.
  std::vector<std::string> argv = {"prosodyctl", "--config", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(FindProgram("prosodyctl"), argv);
  int status = 0;
  if (pid <= 0) {
    *error = "prosodyctl did not start";
    return false;
  }
  if (!WaitChild(pid, kProsodyCtlMs, &status)) {
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise remain as a zombie.
    waitpid(pid, &status, 0);
    *error = "prosodyctl " + args.front() + " did not end";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "prosodyctl " + args.front() + " failed";
    return false;
  }
  return true;
}

pid_t ProsodyServer::Spawn(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty()) return -1;
  std::vector<char*> argv;
  // The pointers refer to the caller's strings, and execv does not modify them. The array is built
  // before the fork because allocating in the child could deadlock on a lock held by another
  // thread.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Appending lets prosodyctl and each server attempt add to the same log without erasing earlier
  // output.
  const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // None of the test's sockets may live on in the server.
    close_range(3, ~0U, 0);
    execv(path.c_str(), argv.data());
    // Reached only if execv fails. Unlike exit, _exit runs no exit handlers and flushes no stdio
    // buffers copied from the test process; the code 127 makes RunProsodyCtl report a failure.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (in >= 0) close(in);
  return pid;
}

bool ProsodyServer::WaitChild(pid_t pid, int ms, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    // A waitpid error, such as no such child, also ends the wait and leaves the status untouched.
    if (done == pid || done < 0) return true;
    // Tested after the poll, so a limit of 0 still makes one non-blocking check, which
    // WaitUntilAccepting relies on.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ProsodyServer::WaitUntilAccepting(int ms, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (WaitChild(pid_, 0, &status)) {
      // The child has been reaped and the system may reuse its id, so Stop must not signal it any
      // more.
      pid_ = -1;
      *error = "prosody exited";
      return false;
    }
    if (LoopbackAccepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *error = "port " + std::to_string(port_) + " did not accept within " + std::to_string(ms) + " ms";
  return false;
}

void ProsodyServer::Stop() {
  if (pid_ <= 0) return;
  int status = 0;
  kill(pid_, SIGTERM);
  // A server stopped by Freeze keeps SIGTERM pending until it is continued; without this it would
  // sit out the whole grace period and be killed.
  kill(pid_, SIGCONT);
  if (!WaitChild(pid_, kStopMs, &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void ProsodyServer::Kill() {
  if (pid_ <= 0) return;
  int status = 0;
  kill(pid_, SIGKILL);
  // SIGKILL also ends a frozen server. Waiting here means the process is gone when the method
  // returns.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void ProsodyServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void ProsodyServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string ProsodyServer::LogTail() const {
  if (dir_.empty()) return "";
  return "--- console ---\n" + Tail(log_, 2000) + "\n--- prosody.log ---\n" +
         Tail(dir_ + "/prosody.log", 2000);
}

ProsodyServer* SharedProsody() {
  static std::mutex lock;
  static std::unique_ptr<ProsodyServer> server;
  static bool failed = false;
  std::lock_guard<std::mutex> guard(lock);
  if (server == nullptr && !failed) {
    auto started = std::make_unique<ProsodyServer>();
    if (started->Start()) {
      server = std::move(started);
    } else {
      // Remembered, so later tests get null at once instead of going through every start attempt
      // again.
      failed = true;
    }
  }
  return server.get();
}

}  // namespace jingletest
