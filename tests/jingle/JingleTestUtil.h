// Helpers of the Jingle tests: a fixture with connected data channels over a
// loopback session pair, thread names, and elements parsed by gloox.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Sigslot.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/TaskHandler.h"
#include "jingle/XmppSession.h"
#include "jingle/QVJingleDataChannel.h"
#include "jingle/TransportChannel.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/LoopbackSessionPair.h"
#include "support/jingle/TestContentDescription.h"
#include "support/jingle/TestMediaEngine.h"
#include "support/kit/KitTime.h"

namespace gloox {
class Tag;
}

namespace jingletest {
struct TestAccount;
}

namespace qvjingle {
class GlooxSessionManager;
}  // namespace qvjingle

namespace qvtest {

// One player's signalling for the session tests: a signalling thread with its XMPP
// session and Jingle session manager, and a worker. Derived classes release what
// they made on the signalling thread in their own destructors.
class JingleSignalingHost {
 public:
  explicit JingleSignalingHost(const QVJingleDomainOptions& options);
  virtual ~JingleSignalingHost();
  JingleSignalingHost(const JingleSignalingHost&) = delete;
  JingleSignalingHost& operator=(const JingleSignalingHost&) = delete;

  // Signs |account| on, makes the session manager, then runs OnSignedOn on the
  // signalling thread; false when the session did not open within the bound.
  bool Connect(const jingletest::TestAccount& account);
  const std::string& jid() const { return jid_; }
  qvjingle::GlooxSessionManager* manager() const { return manager_.get(); }
  qvjingle::JingleWorkerThread* worker() { return &worker_; }
  void OnSignaling(const std::function<void()>& task) { tasks_.Invoke(&signaling_, task); }
  void OnWorker(const std::function<void()>& task) { tasks_.Invoke(&worker_, task); }

 protected:
  virtual void OnSignedOn() {}

  const QVJingleDomainOptions options_;
  talk_base::Thread signaling_;
  qvjingle::JingleWorkerThread worker_;
  qvjingle::TaskHandler tasks_;
  std::unique_ptr<qvjingle::XmppSession> xmpp_;
  std::unique_ptr<qvjingle::GlooxSessionManager> manager_;
  std::string jid_;
};

// The first element gloox's parser makes of |xml|, or null.
std::unique_ptr<gloox::Tag> ParseElement(const std::string& xml);

// Threads of this process whose OS name is |name|.
int CountThreadsNamed(const std::string& name);

// A byte pattern that tells positions apart: byte i of the stream is Pattern(i).
inline char PatternByte(size_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); }
std::vector<char> PatternBytes(size_t offset, size_t length);

// Packets that plain components delivered ("channel name:payload"), with whether
// they all came on the worker.
class PacketRecorder : public sigslot::has_slots<> {
 public:
  explicit PacketRecorder(qvjingle::JingleWorkerThread* worker) : worker_(worker) {}
  void OnPacket(qvjingle::TransportChannel* channel, const char* data, size_t length);
  bool Has(const std::string& packet);
  bool all_on_worker();

 private:
  qvjingle::JingleWorkerThread* const worker_;
  std::mutex mutex_;
  std::vector<std::string> packets_;
  bool all_on_worker_ = true;
};

// Sends |text| on |from| again and again until |to| has it (datagrams may be lost
// while ICE settles); false when it never arrives within the bound.
bool DeliverPacket(qvjingle::TransportChannel* from, PacketRecorder* to, const std::string& text);

class JingleChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the named data channels on both sides, runs the session to the accept,
  // connects them (the receiver before its accept, the initiator after) and waits
  // until every connected one is open. Names in |off_wire| get no transport.
  void ConnectChannels(const std::vector<std::string>& names,
                       const std::vector<std::string>& off_wire = {});
  // Makes the channel only (not connected).
  qvjingle::QVJingleDataChannel* Make(TestMediaEngine* engine, const std::string& name);

  // The initiator's (A) and receiver's (B) channel of |name|.
  qvjingle::QVJingleDataChannel* A(const std::string& name) { return a_[name]; }
  qvjingle::QVJingleDataChannel* B(const std::string& name) { return b_[name]; }

  QVJingleDomainOptions options_;
  std::unique_ptr<LoopbackSessionPair> pair_;
  std::unique_ptr<TestMediaEngine> engine_a_;
  std::unique_ptr<TestMediaEngine> engine_b_;
  std::map<std::string, qvjingle::QVJingleDataChannel*> a_;
  std::map<std::string, qvjingle::QVJingleDataChannel*> b_;
  // Channels made before SetUp's defaults are applied.
  std::vector<qvjingle::QVJingleDataChannel*> held_;
};

}  // namespace qvtest
