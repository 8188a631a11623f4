// Jingle media-session set-up over a Prosody server of its own on 127.0.0.1, beside
// ICE alone over libnice on loopback (no signalling), in one run.
//
// Ours: two clients of one account ("brastovel", "brastovel#1"), each with its
// session manager on its own signalling and worker threads. A calls InitiateSession
// (`session/dc`: control, rvideo, audio); B accepts and enables its channels as the
// peer service does. Measured from the call to the moment each side's readiness
// mask holds 0x87 (sound, control, remote video), and to both. Each client stamps
// every stanza it sends and parses (gloox's XML log, read only during a run), so
// each stanza's hop through the server and each side's own steps are printed too.
//
// Peer: the agents our transport makes for the same contents (a reliable agent with
// the control and rvideo streams, a plain one with the audio stream; RFC 5245, host
// candidates on 127.0.0.1 only, the initiator controlling), both sides on one GLib
// loop thread, credentials and candidates handed across directly once both have
// gathered. Measured from the agents' creation until both sides are writable as our
// channels count it (plain: connected; reliable: PseudoTCP writable); every
// component must then have a selected pair on 127.0.0.1.
//
// One warm-up run of each, then 20 repetitions, each of one run of ours and one of
// the peer's, the order turning each time. Each measured Jingle session follows
// another one directly (unmeasured): between two sessions the clients' XMPP
// connections stay in the prompt request and reply of a conversation, in which
// Linux delays ACKs; an ICE run just before would leave them idle long enough to
// fall out of that mode and hide what a server's Nagle costs. A session ends and
// both sides are empty again (agents released) before the next run. Every figure
// is printed as min, median and max, with the ratio ours/peer of each repetition
// and the ratio of the medians; no ratio when a run failed.
//
// --runs N for fewer or more repetitions.
//
// Skipped (exit 0, with a line saying so) when prosody is not installed.
#include <glib.h>
#include <gloox/client.h>
#include <gloox/gloox.h>
#include <gloox/loghandler.h>
#include <gloox/logsink.h>
#include <gloox/tag.h>
#include <nice/agent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "jingle/BaseSession.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/JingleTestUtil.h"
#include "jingle/QVJingleMediaSession.h"
#include "jingle/QVJingleSessionManager.h"
#include "support/jingle/GlooxStaticsWarmUp.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/TestMediaEngine.h"
#include "support/kit/KitTime.h"
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;

using qvjingle::BaseSession;
using qvjingle::QVJingleMediaSession;
using Clock = std::chrono::steady_clock;

int g_runs = 20;
constexpr int kWarmUpRuns = 1;
constexpr int kBoundMs = 20000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- Ours ---------------------------------------------------------------------

struct Stanza {
  Clock::time_point at;
  bool sent = false;
  std::string xml;
};

// Every iq stanza one client sends or parses while armed, with the time gloox
// logged it: after its write returned, before the stanza's handlers. A hop can so
// read a little below zero when the sender's thread lost the processor right after
// its write.
class StanzaClock : public gloox::LogHandler {
 public:
  void handleLog(gloox::LogLevel /*level*/, gloox::LogArea area, const std::string& message) override {
    const Clock::time_point at = Clock::now();
    if (message.compare(0, 3, "<iq") != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_) stanzas_.push_back({at, area == gloox::LogAreaXmlOutgoing, message});
  }
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    stanzas_.clear();
    armed_ = true;
  }
  std::vector<Stanza> Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return std::move(stanzas_);
  }

 private:
  std::mutex mutex_;
  bool armed_ = false;
  std::vector<Stanza> stanzas_;
};

// One client with its session manager; as the receiver it accepts and enables a
// received session when it reports state 2.
class BenchPlayer : public qvtest::JingleSignalingHost, public sigslot::has_slots<> {
 public:
  explicit BenchPlayer(const QVJingleDomainOptions& options) : JingleSignalingHost(options), engine_(options) {}
  ~BenchPlayer() override {
    OnSignaling([this] {
      if (xmpp_ && xmpp_->client()) xmpp_->client()->logInstance().removeLogHandler(&clock_);
      sessions_.reset();
    });
  }

  StanzaClock* clock() { return &clock_; }

  QVJingleMediaSession* Initiate(const std::string& to) {
    QVJingleMediaSession* media = nullptr;
    OnSignaling([&] {
      media = sessions_->CreateMediaSession(false);
      media->set_remote_jid(to);
      if (!media->InitiateSession(to, qvjingle::kNsControl)) media = nullptr;
    });
    return media;
  }
  QVJingleMediaSession* WaitForReceived(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_ != nullptr; });
    return received_;
  }
  void Terminate(QVJingleMediaSession* media) {
    OnSignaling([&] { media->Terminate(); });
  }
  // No media session, channel or Jingle session left.
  bool WaitUntilIdle() {
    return qvtest::WaitUntil(
        [&] {
          bool idle = false;
          OnSignaling([&] {
            idle = sessions_->media_session_count() == 0 && manager_->sessions().empty();
          });
          return idle;
        },
        kBoundMs);
  }

 private:
  void OnSignedOn() override {
    sessions_ = std::make_unique<qvjingle::QVJingleSessionManager>(jid_, manager_.get(), &engine_);
    sessions_->SignalMediaSessionCreated.connect(sigc::mem_fun(*this, &BenchPlayer::OnCreated));
    sessions_->SignalMediaSessionDestroyed.connect(sigc::mem_fun(*this, &BenchPlayer::OnDestroyed));
    // After the log-in: the SASL exchange is never seen here.
    xmpp_->client()->logInstance().registerLogHandler(
        gloox::LogLevelDebug, gloox::LogAreaXmlIncoming | gloox::LogAreaXmlOutgoing, &clock_);
  }
  void OnCreated(QVJingleMediaSession* media) {
    media->SignalSessionState.connect(sigc::mem_fun(*this, &BenchPlayer::OnState));
  }
  void OnDestroyed(QVJingleMediaSession* media) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_ == media) received_ = nullptr;
  }
  void OnState(QVJingleMediaSession* media, BaseSession* session, BaseSession::State state) {
    if (state != BaseSession::STATE_RECEIVEDINITIATE) return;
    media->AcceptSession(session);
    sessions_->EnableMediaSession(media);
    std::lock_guard<std::mutex> lock(mutex_);
    received_ = media;
    changed_.notify_all();
  }

  StanzaClock clock_;
  qvtest::TestMediaEngine engine_;  // lent to the session manager: outlives it
  std::unique_ptr<qvjingle::QVJingleSessionManager> sessions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  QVJingleMediaSession* received_ = nullptr;
};

// One run's figures, in ms, by row name.
using Figures = std::map<std::string, double>;

struct ParsedStanza {
  Clock::time_point at;
  bool sent = false;
  std::string type;
  std::string id;
  std::string action;  // of a Jingle (or legacy session) request; empty otherwise
};

std::vector<ParsedStanza> Parse(const std::vector<Stanza>& stanzas) {
  std::vector<ParsedStanza> parsed;
  for (const Stanza& stanza : stanzas) {
    std::unique_ptr<gloox::Tag> tag = qvtest::ParseElement(stanza.xml);
    if (!tag) continue;
    ParsedStanza p{stanza.at, stanza.sent, tag->findAttribute("type"), tag->findAttribute("id"), ""};
    for (const gloox::Tag* child : tag->children()) {
      if (child->hasAttribute("action")) p.action = child->findAttribute("action");
      if (p.action.empty() && child->name() == "session") p.action = child->findAttribute("type");
    }
    parsed.push_back(std::move(p));
  }
  return parsed;
}

// Hops (sent by one client, parsed by the other) and each side's steps of one run.
void StanzaFigures(const std::vector<ParsedStanza>& a, const std::vector<ParsedStanza>& b, Clock::time_point start,
                   Clock::time_point a_ready, Clock::time_point b_ready, Figures* out) {
  std::map<std::string, std::string> action_of;  // request id -> action
  for (const auto* side : {&a, &b}) {
    for (const ParsedStanza& s : *side) {
      if (s.type == "set" && !s.action.empty()) action_of[s.id] = s.action;
    }
  }
  auto find = [](const std::vector<ParsedStanza>& side, bool sent, const std::string& type, const std::string& id)
      -> const ParsedStanza* {
    for (const ParsedStanza& s : side) {
      if (s.sent == sent && s.type == type && s.id == id) return &s;
    }
    return nullptr;
  };
  for (int from = 0; from < 2; ++from) {
    const auto& sender = from == 0 ? a : b;
    const auto& receiver = from == 0 ? b : a;
    const char* arrow = from == 0 ? " A>B" : " B>A";
    for (const ParsedStanza& s : sender) {
      if (!s.sent || !action_of.count(s.id)) continue;
      const ParsedStanza* got = find(receiver, false, s.type, s.id);
      if (!got) continue;
      const std::string what = (s.type == "set" ? "" : "result of ") + action_of[s.id];
      (*out)["hop " + what + arrow] = Ms(got->at - s.at);
    }
  }
  for (const auto& [id, action] : action_of) {
    if (action == "session-initiate") {
      if (const ParsedStanza* sent = find(a, true, "set", id)) (*out)["A: call to initiate sent"] = Ms(sent->at - start);
      const ParsedStanza* in = find(b, false, "set", id);
      for (const auto& [reply_id, reply] : action_of) {
        const ParsedStanza* accept = reply == "session-accept" ? find(b, true, "set", reply_id) : nullptr;
        if (in && accept) (*out)["B: initiate in to accept sent"] = Ms(accept->at - in->at);
      }
    }
    if (action == "session-accept") {
      if (const ParsedStanza* in = find(a, false, "set", id)) (*out)["A: accept in to 0x87"] = Ms(a_ready - in->at);
      if (const ParsedStanza* sent = find(b, true, "set", id)) (*out)["B: accept sent to 0x87"] = Ms(b_ready - sent->at);
    }
  }
}

// One initiate until 0x87 on both sides; false when a side was not ready in time.
bool MeasureOurs(BenchPlayer* a, BenchPlayer* b, Figures* out) {
  a->clock()->Arm();
  b->clock()->Arm();
  const Clock::time_point start = Clock::now();
  QVJingleMediaSession* initiated = a->Initiate(b->jid());
  if (!initiated) return false;
  std::atomic<bool> a_ready{false};
  Clock::time_point a_at;
  std::thread a_wait([&] {
    a_ready = initiated->WaitChannelsReady(b->jid(), qvjingle::kReadyReceiver, kBoundMs);
    a_at = Clock::now();
  });
  bool b_ready = false;
  Clock::time_point b_at;
  if (QVJingleMediaSession* received = b->WaitForReceived(kBoundMs)) {
    b_ready = received->WaitChannelsReady(a->jid(), qvjingle::kReadyReceiver, kBoundMs);
    b_at = Clock::now();
  }
  a_wait.join();
  const std::vector<Stanza> a_stanzas = a->clock()->Disarm();
  const std::vector<Stanza> b_stanzas = b->clock()->Disarm();
  a->Terminate(initiated);
  const bool idle = a->WaitUntilIdle() && b->WaitUntilIdle();
  if (!a_ready || !b_ready || !idle) return false;
  (*out)["initiator (A) 0x87"] = Ms(a_at - start);
  (*out)["receiver (B) 0x87"] = Ms(b_at - start);
  (*out)["both sides 0x87"] = Ms(std::max(a_at, b_at) - start);
  StanzaFigures(Parse(a_stanzas), Parse(b_stanzas), start, a_at, b_at, out);
  return true;
}

// ---- Peer: ICE alone ------------------------------------------------------------

// A GLib main loop on a thread of its own.
class GLibLoop {
 public:
  GLibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~GLibLoop() {
    Run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  GMainContext* context() const { return context_; }
  // Runs |task| on the loop's thread and waits for it. The task goes through a queue
  // of our own rather than as GLib's source data, so that what either thread did
  // before the hand-over is ordered for the other (GLib's locks are invisible to
  // ThreadSanitizer). A loop that does not answer within the bound ends the program:
  // the task may still refer to the caller's frame.
  void Run(std::function<void()> task) {
    auto call = std::make_shared<Call>();
    call->task = std::move(task);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(call);
    }
    g_main_context_invoke(context_, &GLibLoop::RunQueued, this);
    std::unique_lock<std::mutex> lock(call->mutex);
    if (!call->done_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return call->done; })) {
      std::fprintf(stderr, "jingle_session_bench: the GLib loop did not answer within %d ms\n", kBoundMs);
      std::_Exit(1);
    }
  }

 private:
  struct Call {
    std::function<void()> task;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };

  static gboolean RunQueued(gpointer self) {
    auto* loop = static_cast<GLibLoop*>(self);
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(loop->queue_mutex_);
      if (loop->queue_.empty()) return G_SOURCE_REMOVE;
      call = std::move(loop->queue_.front());
      loop->queue_.pop_front();
    }
    call->task();
    std::lock_guard<std::mutex> lock(call->mutex);
    call->done = true;
    call->done_changed.notify_all();
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex queue_mutex_;
  std::deque<std::shared_ptr<Call>> queue_;
  std::thread thread_;
};

// Both sides of one ICE run. Everything but the constructor's caller's waits runs
// on the loop's thread.
class IcePair {
 public:
  // The three contents of `session/dc`: control and rvideo reliable, audio plain.
  static constexpr std::array<bool, 3> kReliable = {true, true, false};

  IcePair(GLibLoop* loop, const QVJingleDomainOptions& options) : loop_(loop), options_(options) {}
  ~IcePair() {
    loop_->Run([this] {
      for (Side& side : sides_) {
        for (NiceAgent* agent : {side.plain, side.reliable}) {
          if (agent) g_object_unref(agent);
        }
        side.plain = side.reliable = nullptr;
      }
    });
  }

  // Makes the agents and gathers; the candidates cross when both sides have them.
  bool Start() {
    bool ok = true;
    loop_->Run([&] {
      for (int i = 0; i < 2; ++i) ok = ok && MakeSide(i);
    });
    return ok;
  }
  // Waits until both sides are writable; their times.
  bool WaitReady(Clock::time_point* a_at, Clock::time_point* b_at) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ready = changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] {
      return failed_ || (sides_[0].ready_at.has_value() && sides_[1].ready_at.has_value());
    });
    if (!ready || failed_) return false;
    *a_at = *sides_[0].ready_at;
    *b_at = *sides_[1].ready_at;
    return true;
  }
  // Every component of both sides has a selected pair between 127.0.0.1 addresses.
  bool CheckPairs() {
    bool ok = true;
    loop_->Run([&] {
      for (Side& side : sides_) {
        for (size_t c = 0; c < kReliable.size(); ++c) {
          NiceCandidate* local = nullptr;
          NiceCandidate* remote = nullptr;
          if (!nice_agent_get_selected_pair(side.AgentOf(c), side.stream[c], 1, &local, &remote)) {
            ok = false;
            continue;
          }
          gchar text[NICE_ADDRESS_STRING_LEN];
          nice_address_to_string(&local->addr, text);
          ok = ok && std::string(text) == "127.0.0.1";
          nice_address_to_string(&remote->addr, text);
          ok = ok && std::string(text) == "127.0.0.1";
        }
      }
    });
    return ok;
  }

 private:
  struct Side {
    IcePair* pair = nullptr;
    int index = 0;
    NiceAgent* plain = nullptr;
    NiceAgent* reliable = nullptr;
    std::array<guint, 3> stream{};
    std::array<bool, 3> writable{};
    int gathered = 0;
    std::optional<Clock::time_point> ready_at;
    NiceAgent* AgentOf(size_t content) const { return kReliable[content] ? reliable : plain; }
  };

  NiceAgent* MakeAgent(Side* side, bool reliable) {
    NiceAgent* agent = reliable ? nice_agent_new_reliable(loop_->context(), NICE_COMPATIBILITY_RFC5245)
                                : nice_agent_new(loop_->context(), NICE_COMPATIBILITY_RFC5245);
    if (!agent) return nullptr;
    g_object_set(G_OBJECT(agent), "controlling-mode", side->index == 0 ? TRUE : FALSE, "ice-tcp", FALSE, "upnp",
                 FALSE, nullptr);
    for (const std::string& address : options_.localAddresses) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, address.c_str())) nice_agent_add_local_address(agent, &addr);
    }
    g_signal_connect(G_OBJECT(agent), "candidate-gathering-done", G_CALLBACK(&OnGathered), side);
    g_signal_connect(G_OBJECT(agent), "component-state-changed", G_CALLBACK(&OnState), side);
    if (reliable) g_signal_connect(G_OBJECT(agent), "reliable-transport-writable", G_CALLBACK(&OnWritable), side);
    return agent;
  }

  bool MakeSide(int index) {
    Side& side = sides_[index];
    side.pair = this;
    side.index = index;
    side.plain = MakeAgent(&side, false);
    side.reliable = MakeAgent(&side, true);
    if (!side.plain || !side.reliable) return false;
    for (size_t c = 0; c < kReliable.size(); ++c) {
      NiceAgent* agent = side.AgentOf(c);
      side.stream[c] = nice_agent_add_stream(agent, 1);
      if (side.stream[c] == 0) return false;
      nice_agent_set_port_range(agent, side.stream[c], 1, options_.minPort, options_.maxPort);
      nice_agent_attach_recv(agent, side.stream[c], 1, loop_->context(), &OnReceive, nullptr);
    }
    for (size_t c = 0; c < kReliable.size(); ++c) {
      if (!nice_agent_gather_candidates(side.AgentOf(c), side.stream[c])) return false;
    }
    return true;
  }

  // Hands each side's credentials and candidates to the other.
  void Exchange() {
    for (int i = 0; i < 2; ++i) {
      Side& to = sides_[i];
      Side& from = sides_[1 - i];
      for (size_t c = 0; c < kReliable.size(); ++c) {
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        bool ok = nice_agent_get_local_credentials(from.AgentOf(c), from.stream[c], &ufrag, &pwd) &&
                  nice_agent_set_remote_credentials(to.AgentOf(c), to.stream[c], ufrag, pwd);
        g_free(ufrag);
        g_free(pwd);
        GSList* candidates = nice_agent_get_local_candidates(from.AgentOf(c), from.stream[c], 1);
        ok = ok && nice_agent_set_remote_candidates(to.AgentOf(c), to.stream[c], 1, candidates) > 0;
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
        if (!ok) Fail();
      }
    }
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  void MarkWritable(Side* side, NiceAgent* agent, guint stream) {
    for (size_t c = 0; c < kReliable.size(); ++c) {
      if (side->AgentOf(c) == agent && side->stream[c] == stream) side->writable[c] = true;
    }
    if (side->ready_at || !std::all_of(side->writable.begin(), side->writable.end(), [](bool w) { return w; })) return;
    std::lock_guard<std::mutex> lock(mutex_);
    side->ready_at = Clock::now();
    changed_.notify_all();
  }

  static void OnGathered(NiceAgent* /*agent*/, guint /*stream*/, gpointer data) {
    auto* side = static_cast<Side*>(data);
    IcePair* pair = side->pair;
    ++side->gathered;
    if (pair->sides_[0].gathered == 3 && pair->sides_[1].gathered == 3) pair->Exchange();
  }
  static void OnState(NiceAgent* agent, guint stream, guint /*component*/, guint state, gpointer data) {
    auto* side = static_cast<Side*>(data);
    if (state == NICE_COMPONENT_STATE_FAILED) side->pair->Fail();
    if (agent == side->reliable) return;
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
      side->pair->MarkWritable(side, agent, stream);
    }
  }
  static void OnWritable(NiceAgent* agent, guint stream, guint /*component*/, gpointer data) {
    auto* side = static_cast<Side*>(data);
    side->pair->MarkWritable(side, agent, stream);
  }
  static void OnReceive(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

  GLibLoop* const loop_;
  const QVJingleDomainOptions options_;
  std::array<Side, 2> sides_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool failed_ = false;
};

bool MeasurePeer(GLibLoop* loop, const QVJingleDomainOptions& options, Figures* out) {
  Clock::time_point a_at;
  Clock::time_point b_at;
  bool ok = false;
  Clock::time_point start;
  {
    IcePair pair(loop, options);
    start = Clock::now();
    ok = pair.Start() && pair.WaitReady(&a_at, &b_at) && pair.CheckPairs();
  }
  if (!ok) return false;
  (*out)["initiator (A) ready"] = Ms(a_at - start);
  (*out)["receiver (B) ready"] = Ms(b_at - start);
  (*out)["both sides ready"] = Ms(std::max(a_at, b_at) - start);
  return true;
}

// ---- Table ------------------------------------------------------------------------

std::vector<double> Column(const std::vector<Figures>& runs, const std::string& name) {
  std::vector<double> values;
  for (const Figures& run : runs) {
    auto it = run.find(name);
    if (it != run.end()) values.push_back(it->second);
  }
  return values;
}

void PrintRow(const std::string& what, const std::vector<double>& values, const char* unit = "ms") {
  const Spread s = SpreadOf(values);
  std::printf("  %-40s %9.2f %9.2f %9.2f  %s  (%zu)\n", what.c_str(), s.min, s.median, s.max, unit, values.size());
}

void PrintTable(const std::vector<Figures>& ours, const std::vector<Figures>& peer) {
  std::printf("Jingle set-up over Prosody on 127.0.0.1 beside ICE alone over libnice on 127.0.0.1\n");
  std::printf("%d repetitions of one run each (after %d warm-up), the order turning; figures min, median, max "
              "(runs counted)\n",
              g_runs, kWarmUpRuns);
  std::printf("  %-40s %9s %9s %9s\n", "", "min", "median", "max");
  const std::array<std::array<const char*, 3>, 3> rows = {{
      {"both sides", "both sides 0x87", "both sides ready"},
      {"initiator (A)", "initiator (A) 0x87", "initiator (A) ready"},
      {"receiver (B)", "receiver (B) 0x87", "receiver (B) ready"},
  }};
  for (const auto& row : rows) {
    const std::vector<double> o = Column(ours, row[1]);
    const std::vector<double> p = Column(peer, row[2]);
    std::vector<double> ratio;
    // Runs of one repetition, made next to each other.
    for (size_t i = 0; i < std::min(o.size(), p.size()); ++i) ratio.push_back(o[i] / p[i]);
    std::printf("%s\n", row[0]);
    PrintRow("ours: Jingle, to 0x87", o);
    PrintRow("peer: ICE alone, to writable", p);
    std::printf("  %-40s %s x  (%zu)\n", "ratio ours/peer (per repetition)",
                qvbench::RatioText(ratio, o.size() == p.size() ? "" : "a run gave no figure").c_str(),
                ratio.size());
    std::printf("  %-40s %9.2f x\n", "ratio of the medians", SpreadOf(o).median / SpreadOf(p).median);
  }
  std::printf("Ours per stanza (sent by one client, parsed by the other) and per step\n");
  std::vector<std::string> names;
  for (const Figures& run : ours) {
    for (const auto& [name, value] : run) {
      if ((name.rfind("hop ", 0) == 0 || name.find(": ") != std::string::npos) &&
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
    return SpreadOf(Column(ours, x)).median < SpreadOf(Column(ours, y)).median;
  });
  for (const std::string& name : names) PrintRow(name, Column(ours, name));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      g_runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: jingle_session_bench [--runs N]\n");
      return 2;
    }
  }
  qvbench::PrintRunConditions("jingle_session_bench");
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_ERROR);
  if (!jingletest::ProsodyServer::IsInstalled()) {
    std::printf("jingle_session_bench: prosody is not installed; skipped\n");
    return 0;
  }
  jingletest::ProsodyServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "jingle_session_bench: the XMPP server did not start\n");
    return 1;
  }
  const QVJingleDomainOptions options = qvtest::JingleTestOptions(server.Options());
  // Before the clients' threads meet them (gtest's environment does it for the tests).
  jingletest::WarmUpGlooxStatics();
  int status = 0;
  {
    GLibLoop loop;
    BenchPlayer a(options);
    BenchPlayer b(options);
    if (!a.Connect(jingletest::Alice()) || !b.Connect(jingletest::Alice())) {
      std::fprintf(stderr, "jingle_session_bench: the clients did not sign on\n");
      return 1;
    }
    std::vector<Figures> ours;
    std::vector<Figures> peer;
    for (int i = 0; i < kWarmUpRuns + g_runs && status == 0; ++i) {
      for (int turn = 0; turn < 2 && status == 0; ++turn) {
        const bool oursNow = (turn == 0) == (i % 2 == 0);
        Figures run;
        if (oursNow) {
          // A session just before, unmeasured: the measured one meets the connections
          // as it would back to back.
          Figures before;
          if (!MeasureOurs(&a, &b, &before) || !MeasureOurs(&a, &b, &run)) {
            std::fprintf(stderr, "jingle_session_bench: Jingle run %d did not get ready within %d ms; no ratio\n",
                         i, kBoundMs);
            status = 1;
          } else if (i >= kWarmUpRuns) {
            ours.push_back(std::move(run));
          }
        } else if (!MeasurePeer(&loop, options, &run)) {
          std::fprintf(stderr,
                       "jingle_session_bench: ICE run %d did not connect on 127.0.0.1 within %d ms; no ratio\n", i,
                       kBoundMs);
          status = 1;
        } else if (i >= kWarmUpRuns) {
          peer.push_back(std::move(run));
        }
      }
    }
    if (status == 0) PrintTable(ours, peer);
  }
  server.Stop();
  return status;
}
