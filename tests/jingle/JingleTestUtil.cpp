/*
 * Builds the two set-ups the Jingle tests run on, with a few free helpers beside them.
 * JingleSignalingHost signs an account on and makes its session manager on a signalling thread of
 * its own, while JingleChannelTest joins two media engines over a loopback session pair and opens
 * data channels between them. Both hand work to other threads and wait for it with a time limit.
 * Both also take things down in a fixed order, since the objects refer to each other by plain
 * pointers.
 */
#include "JingleTestUtil.h"

#include <gloox/jid.h>

#include <dirent.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <algorithm>
#include <fstream>
#include "base/Event.h"
#include "jingle/GlooxSessionManager.h"
#include <gloox/client.h>
#include "support/jingle/ProsodyFixture.h"

namespace qvtest {

// Reads each thread's name from /proc, so it works on Linux only, and returns -1 when the
// directory cannot be opened. The kernel keeps just 15 characters of a thread name, so a longer
// |name| never matches.
int CountThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // A thread may end between the listing and this read; its file then yields no line and it is
    // not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  closedir(dir);
  return count;
}

std::unique_ptr<gloox::Tag> ParseElement(const std::string& xml) {
  struct Collector : gloox::TagHandler {
    void handleTag(gloox::Tag* tag) override {
      // The parser deletes its tag after the callback, so a clone is kept. Later elements are
      // ignored, and input that never completes an element leaves null.
      if (!first) first.reset(tag->clone());
    }
    std::unique_ptr<gloox::Tag> first;
  } collector;
  gloox::Parser parser(&collector);
  std::string copy = xml;
  parser.feed(copy);
  return std::move(collector.first);
}

std::vector<char> PatternBytes(size_t offset, size_t length) {
  std::vector<char> bytes(length);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < length; ++i) bytes[i] = PatternByte(offset + i);
  return bytes;
}

void PacketRecorder::OnPacket(qvjingle::TransportChannel* channel, const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.push_back(channel->name() + ":" + std::string(data, length));
  all_on_worker_ = all_on_worker_ && worker_->IsWorker();
}

bool PacketRecorder::Has(const std::string& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(packets_.begin(), packets_.end(), packet) != packets_.end();
}

bool PacketRecorder::all_on_worker() {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_on_worker_;
}

JingleSignalingHost::JingleSignalingHost(const QVJingleDomainOptions& options) : options_(options) {
  signaling_.SetName("JingleSignaling", nullptr);
  signaling_.Start();
  worker_.Start();
}

JingleSignalingHost::~JingleSignalingHost() {
  // The manager was given the session's client as a plain pointer, so it goes before the session.
  // This must run before the signalling thread stops. Without a Connect there is no session, hence
  // the check.
  OnSignaling([this] {
    manager_.reset();
    if (xmpp_) xmpp_->Disconnect();
    xmpp_.reset();
  });
  signaling_.Stop();
  worker_.Stop();
}

bool JingleSignalingHost::Connect(const jingletest::TestAccount& account) {
  talk_base::Event opened(true, false);
  struct Opener : sigslot::has_slots<> {
    talk_base::Event* event;
    void OnOpen() { event->Set(); }
  } opener;
  opener.event = &opened;
  OnSignaling([&] {
    xmpp_ = std::make_unique<qvjingle::XmppSession>(&signaling_, options_.xmpp, gloox::JID(account.Jid()),
                                                    account.password);
    // Connected before Start, so that the open cannot come before there is a listener.
    xmpp_->SignalOpen.connect(sigc::mem_fun(opener, &Opener::OnOpen));
    xmpp_->Start();
  });
  // The session's own log-in deadline ends the wait first, unless it hangs.
  const bool ok = opened.Wait(options_.xmpp.loginDeadlineMs + kLongWaitMs);
  OnSignaling([&] {
    // The slot points to |opener| and |opened| on this stack, so it is cleared on the signalling
    // thread before they go, also after a timeout. In that case manager() stays null and jid()
    // empty.
    xmpp_->SignalOpen.clear();
    if (!ok) return;
    jid_ = xmpp_->client()->jid().full();
    manager_ = std::make_unique<qvjingle::GlooxSessionManager>(&signaling_, &worker_, options_, xmpp_->client());
    OnSignedOn();
  });
  return ok;
}

// Tries up to 50 times, 200 ms each, about 10 s in all; a failed or short send ends it at once.
// The recorder is searched by the sender's channel name, so both ends need the same name, and a
// text used before would be found again.
bool DeliverPacket(qvjingle::TransportChannel* from, PacketRecorder* to, const std::string& text) {
  for (int i = 0; i < 50; ++i) {
    if (from->SendPacket(text.data(), text.size()) != static_cast<int>(text.size())) return false;
    if (WaitUntil([&] { return to->Has(from->name() + ":" + text); }, 200)) return true;
  }
  return false;
}

void JingleChannelTest::SetUp() {
  options_ = JingleTestOptions();
  pair_ = std::make_unique<LoopbackSessionPair>(options_);
  engine_a_ = std::make_unique<TestMediaEngine>(options_);
  engine_b_ = std::make_unique<TestMediaEngine>(options_);
}

void JingleChannelTest::TearDown() {
  // Channels first (their pumps end), then the sessions and threads. A close a pump
  // posted to the worker asks the channel's engine: the worker hands out what was
  // posted before the engines go.
  for (auto* channel : held_) channel->SetEnabled(false);
  if (pair_) {
    talk_base::Event drained(true, false);
    qvjingle::TaskHandler tasks;
    tasks.Post(pair_->worker(), [&drained] { drained.Set(); });
    EXPECT_TRUE(drained.Wait(kLongWaitMs));
  }
  engine_a_.reset();
  engine_b_.reset();
  for (auto* channel : held_) channel->Release();
  held_.clear();
  pair_.reset();
}

qvjingle::QVJingleDataChannel* JingleChannelTest::Make(TestMediaEngine* engine, const std::string& name) {
  auto* channel = dynamic_cast<qvjingle::QVJingleDataChannel*>(engine->CreateDataChannel(name));
  if (channel) {
    // The test's own reference: the channel may be destroyed by its engine meanwhile.
    channel->AddRef();
    held_.push_back(channel);
  }
  return channel;
}

void JingleChannelTest::ConnectChannels(const std::vector<std::string>& names,
                                        const std::vector<std::string>& off_wire) {
  for (const std::string& name : names) {
    // A channel the test has already put in the map is kept; only missing ones are made.
    if (!a_[name]) a_[name] = Make(engine_a_.get(), name);
    if (!b_[name]) b_[name] = Make(engine_b_.get(), name);
    ASSERT_NE(a_[name], nullptr);
    ASSERT_NE(b_[name], nullptr);
  }
  ASSERT_TRUE(pair_->Initiate(MakeDataDescription(names, off_wire), kLongWaitMs));
  std::vector<std::string> connected;
  for (const std::string& name : names) {
    const bool on_wire = std::find(off_wire.begin(), off_wire.end(), name) == off_wire.end();
    // An off-wire name has no transport, so its Connect is expected to return false, and it is
    // left out of the wait for open channels.
    EXPECT_EQ(b_[name]->Connect(pair_->receiver(), pair_->worker(), name), on_wire) << name;
    if (on_wire) connected.push_back(name);
  }
  ASSERT_TRUE(pair_->Accept(MakeDataDescription(names, off_wire), kLongWaitMs));
  for (const std::string& name : names) {
    const bool on_wire = std::find(off_wire.begin(), off_wire.end(), name) == off_wire.end();
    EXPECT_EQ(a_[name]->Connect(pair_->initiator(), pair_->worker(), name), on_wire) << name;
  }
  // Both ends must be open. A failed assertion only returns from this helper, so a caller that
  // must not go on has to check for the failure itself.
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& name : connected) {
      if (a_[name]->GetState() != talk_base::SS_OPEN || b_[name]->GetState() != talk_base::SS_OPEN) {
        return false;
      }
    }
    return true;
  })) << "the data channels did not open";
}

}  // namespace qvtest
