// Helpers of the Jingle tests: a recorder of a domain's states that also notices
// overlapping emissions, and a capture of the log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "base/Sigslot.h"
#include "domain/QVLiveDomain.h"
#include "jingle/QVJingleDomain.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"

namespace jingletest {

// Records SignalDomainState. Each emission lingers a moment, so that two emissions
// from different threads would overlap and be seen. Made before its domain and
// connected while the domain is idle (a signal is not safe to connect to while
// another thread emits it), it outlives the domain's threads.
class StateRecorder : public sigslot::has_slots<> {
 public:
  void Listen(QVLiveDomain* domain) {
    domain->SignalDomainState.connect(sigc::mem_fun(*this, &StateRecorder::OnState));
  }

  void OnState(QVLiveDomain* /*domain*/, int state) {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(state);
    }
    inside_.fetch_sub(1);
    changed_.notify_all();
  }

  std::vector<int> States() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  // True once |count| states arrived, false after |ms|.
  bool WaitForCount(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return states_.size() >= count; });
  }
  bool Overlapped() const { return overlapped_.load(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

// What a test waits for a log-in of |domain| to end, either way: the domain's own
// log-in deadline, then the kit's "soon" (a loaded machine may use the deadline up).
inline int LoginWaitMs(const QVJingleDomain& domain) {
  return domain.options().xmpp.loginDeadlineMs + qvtest::kLongWaitMs;
}

// A Jingle domain of the test, signed on as alice's player; logged out when it goes.
class TestPlayer {
 public:
  explicit TestPlayer(const QVJingleXmppOptions& options) : domain(qvtest::JingleTestOptions(options)) {
    states.Listen(&domain);
  }
  ~TestPlayer() { domain.Logout(); }

  // Logs in. Every log-in announces the player (its peer service signs on before
  // state 1), after which the server delivers the account's other presence to it;
  // |announce| says the caller relies on that.
  bool LogIn(bool /*announce*/) {
    const size_t before = states.States().size();
    if (!domain.Login(Alice().Jid(), Alice().password)) return false;
    if (!states.WaitForCount(before + 2, LoginWaitMs(domain))) return false;
    return states.States().back() == kQVDomainLoggedIn;
  }

  StateRecorder states;
  QVJingleDomain domain;
};

// Log lines kept for checks: the kit's capture.
using qvtest::LogCapture;

}  // namespace jingletest
