// Jingle media-session set-up over a Prosody server of its own on 127.0.0.1: two
// clients of one account ("brastovel", "brastovel#1"), each with its session
// manager on its own signalling and worker threads. A calls InitiateSession
// (`session/dc`: control, rvideo, audio); B accepts and enables its channels as the
// peer service does. Measured per run: from the call to the moment each side's
// readiness mask holds 0x87 (sound, control, remote video), and to both. One
// warm-up run, then 20 measured; the session ends and both sides are empty again
// before the next run. Prints the median of each and the spread (min, max).
//
// Skipped (exit 0, with a line saying so) when prosody is not installed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "jingle/BaseSession.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/QVJingleMediaSession.h"
#include "jingle/QVJingleSessionManager.h"
#include "jingle/JingleTestUtil.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/jingle/TestMediaEngine.h"
#include "support/kit/KitTime.h"

namespace {

using qvjingle::BaseSession;
using qvjingle::QVJingleMediaSession;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 20;
constexpr int kWarmUpRuns = 1;
constexpr int kBoundMs = 20000;

// One client with its session manager; as the receiver it accepts and enables a
// received session when it reports state 2.
class BenchPlayer : public qvtest::JingleSignalingHost, public sigslot::has_slots<> {
 public:
  explicit BenchPlayer(const QVJingleDomainOptions& options) : JingleSignalingHost(options), engine_(options) {}
  ~BenchPlayer() override {
    OnSignaling([this] { sessions_.reset(); });
  }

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

  qvtest::TestMediaEngine engine_;  // lent to the session manager: outlives it
  std::unique_ptr<qvjingle::QVJingleSessionManager> sessions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  QVJingleMediaSession* received_ = nullptr;
};

struct Run {
  double a_ms = 0;
  double b_ms = 0;
  double both_ms = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One initiate until 0x87 on both sides; false when a side was not ready in time.
bool MeasureOnce(BenchPlayer* a, BenchPlayer* b, Run* run) {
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
  a->Terminate(initiated);
  const bool idle = a->WaitUntilIdle() && b->WaitUntilIdle();
  if (!a_ready || !b_ready || !idle) return false;
  run->a_ms = Ms(a_at - start);
  run->b_ms = Ms(b_at - start);
  run->both_ms = Ms(std::max(a_at, b_at) - start);
  return true;
}

void Print(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("%-22s median %8.2f ms   min %8.2f   max %8.2f   p25 %8.2f   p75 %8.2f\n", what, median,
              values.front(), values.back(), values[n / 4], values[(3 * n) / 4]);
}

}  // namespace

int main() {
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
  int status = 0;
  {
    BenchPlayer a(options);
    BenchPlayer b(options);
    if (!a.Connect(jingletest::Alice()) || !b.Connect(jingletest::Alice())) {
      std::fprintf(stderr, "jingle_session_bench: the clients did not sign on\n");
      return 1;
    }
    std::vector<double> a_ms, b_ms, both_ms;
    for (int i = 0; i < kWarmUpRuns + kRuns; ++i) {
      Run run;
      if (!MeasureOnce(&a, &b, &run)) {
        std::fprintf(stderr, "jingle_session_bench: run %d did not get ready within %d ms\n", i, kBoundMs);
        status = 1;
        break;
      }
      if (i < kWarmUpRuns) continue;
      a_ms.push_back(run.a_ms);
      b_ms.push_back(run.b_ms);
      both_ms.push_back(run.both_ms);
    }
    if (status == 0) {
      std::printf("InitiateSession to readiness 0x87 over Prosody on 127.0.0.1, %d runs (after %d warm-up)\n", kRuns,
                  kWarmUpRuns);
      Print("initiator (A) 0x87", a_ms);
      Print("receiver (B) 0x87", b_ms);
      Print("both sides 0x87", both_ms);
    }
  }
  server.Stop();
  return status;
}
