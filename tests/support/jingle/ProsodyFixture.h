// A Prosody XMPP server for the Jingle tests, run as a child process on
// 127.0.0.1 only, with a configuration, data folder and certificates of its own
// (a test CA and a server certificate for kTestDomain, made at start; the host
// kMisnamedDomain presents that certificate too). Prosody's packaged configuration
// is never used.
//
// The server requires TLS, offers the modules tls, saslauth and ping (s2s is off),
// and resolves a resource conflict by appending "#1", "#2"...: an account's second
// "brastovel" client becomes "brastovel#1". The accounts of TestAccounts() are
// registered before it starts.
//
// SharedProsody() is the test process's server, started on first use on a free
// port and stopped at exit; a test that kills its server makes one of its own.
//
// Threading: Start, Stop and Kill from one thread; the getters from any.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "jingle/QVJingleXmppOptions.h"
#include "support/jingle/TestCertificates.h"

namespace jingletest {

inline constexpr char kTestDomain[] = "example.test";
// A second host of the server, which presents kTestDomain's certificate.
inline constexpr char kMisnamedDomain[] = "misnamed.test";

struct TestAccount {
  std::string node;
  std::string password;
  // node@kTestDomain
  std::string Jid() const { return node + "@" + kTestDomain; }
};

// "alice" and "bob".
const TestAccount& Alice();
const TestAccount& Bob();

class ProsodyServer {
 public:
  // Whether prosody and prosodyctl are on the PATH.
  static bool IsInstalled();

  ProsodyServer();
  // Stops the server and removes its folder.
  ~ProsodyServer();
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;

  // Makes the folder, certificates, configuration and accounts, starts the server
  // and waits until its port accepts (10 s). False, with a test failure that says
  // why, when it does not.
  bool Start();
  // SIGTERM, then SIGKILL after 5 s.
  void Stop();
  // SIGKILL at once: a server that dies under its clients.
  void Kill();
  // SIGSTOP / SIGCONT: a server that stops answering and comes back.
  void Freeze();
  void Thaw();

  int Port() const { return port_; }
  const TestCertificateFiles& Certificates() const { return certs_; }
  // Options that reach this server at 127.0.0.1 and trust its CA, with the
  // tests' short bounds.
  QVJingleXmppOptions Options() const;

 private:
  bool WriteConfig(std::string* error);
  bool RunProsodyCtl(const std::vector<std::string>& args, std::string* error);
  // Forks and execs |path| with |args|, its output to the log file; the child dies
  // with this process.
  pid_t Spawn(const std::string& path, const std::vector<std::string>& args);
  // Waits for |pid| up to |ms|; true when it ended (*status its wait status).
  static bool WaitChild(pid_t pid, int ms, int* status);
  bool WaitUntilAccepting(int ms, std::string* error);
  std::string LogTail() const;

  std::string dir_;
  std::string config_;
  std::string log_;
  TestCertificateFiles certs_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The test process's server; null (after recording a test failure) when it cannot
// be started.
ProsodyServer* SharedProsody();

}  // namespace jingletest

// Skips the test when Prosody is not installed; fails it when the shared server
// cannot start. Declares |server| (ProsodyServer*).
#define QV_REQUIRE_PROSODY(server)                                       \
  if (!::jingletest::ProsodyServer::IsInstalled()) {                     \
    GTEST_SKIP() << "prosody is not installed";                          \
  }                                                                      \
  ::jingletest::ProsodyServer* server = ::jingletest::SharedProsody();   \
  ASSERT_NE(server, nullptr)
