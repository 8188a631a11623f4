// What the feature tests share: a stand-in for the user interface's executor, the
// states a feature reported, a controller's board with a property sheet, calls run
// on the controller's thread, a controller's channels on socket pairs, and the
// mean luma of an area of a decoded picture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"
#include "core/QVOperation.h"
#include "core/QVOperationExecutor.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/FeatureSupport.h"
#include "player/QVPlayerFeature.h"
#include "support/WorkerExecutor.h"
#include "domain/QVStream.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/H264SliceDecoder.h"

namespace qvtest {

// Registers a worker executor as "GUIThreadExecutor" for a scope, standing in for
// the user interface's main thread.
class ScopedGuiWorker {
 public:
  ScopedGuiWorker() { DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_); }
  ~ScopedGuiWorker() { Unregister(); }
  ScopedGuiWorker(const ScopedGuiWorker&) = delete;
  ScopedGuiWorker& operator=(const ScopedGuiWorker&) = delete;
  void Unregister() {
    if (!registered_) return;
    registered_ = false;
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_);
  }
  // Ends the worker but leaves it registered: it accepts operations and runs none.
  void StopWorker() { worker_.Stop(); }

 private:
  WorkerExecutor worker_;
  bool registered_ = true;
};

// The states a feature reported, in order.
class FeatureStatusLog : public sigslot::has_slots<> {
 public:
  void Attach(QVPlayerFeature* feature) {
    feature->SignalStatus.connect(sigc::mem_fun(*this, &FeatureStatusLog::On));
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  bool WaitFor(int state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      for (int s : states_) {
        if (s == state) return true;
      }
      return false;
    });
  }

 private:
  void On(void*, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;  // guarded by mutex_
};

// A controller's board with a property sheet.
struct ControllerBoard {
  ControllerBoard() { player.m_PropertySheet = &sheet; }
  QVPropertySheet sheet;
  QVPlayerBulletinBoard player;
};

// Runs calls on a thread and waits for them, as a controller runs its feature's
// slots on its own thread. A call that answers nothing runs all the same.
class OnThread : public talk_base::MessageHandler {
 public:
  explicit OnThread(talk_base::Thread* thread) : thread_(thread) {}
  template <class F>
  auto Run(F fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      call_ = [&] { fn(); };
      thread_->Send(this, kCall);
    } else {
      R result{};
      call_ = [&] { result = fn(); };
      thread_->Send(this, kCall);
      return result;
    }
  }
  // Waits (bounded) until what was posted to the thread before has been handled:
  // a Send would overtake posted messages.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int mark = ++posted_;
    thread_->Post(this, kMark);
    return drained_cv_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                                [&] { return drained_ >= mark; });
  }
  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kCall) {
      call_();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++drained_;
    drained_cv_.notify_all();
  }

 private:
  static constexpr uint32_t kCall = 1;
  static constexpr uint32_t kMark = 2;
  talk_base::Thread* const thread_;
  std::function<void()> call_;
  std::mutex mutex_;
  std::condition_variable drained_cv_;
  int posted_ = 0;   // guarded by mutex_
  int drained_ = 0;  // guarded by mutex_
};

// A controller's channels on socket pairs: the near ends listed in a hub for the
// feature, the far ends (the receiver's) kept here.
class SocketPairChannels {
 public:
  // A new pair for |type|: the near end goes to the hub, the far end is answered.
  QVStream* Pair(unsigned type) {
    SocketStream::Pair p = SocketStream::CreateSocketPair();
    QVStream* end = p.second.get();
    far_.push_back(std::move(p.second));
    hub_.Adopt(type, std::move(p.first));
    return end;
  }
  MapStreamHub* hub() { return &hub_; }

 private:
  MapStreamHub hub_;
  std::vector<std::unique_ptr<SocketStream>> far_;  // closed before the hub goes
};

// The mean luma of a |w| × |h| area of a picture.
inline int MeanLuma(const DecodedLuma& p, int x, int y, int w, int h) {
  int64_t sum = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) sum += p.y[static_cast<size_t>(j) * p.width + i];
  }
  return static_cast<int>(sum / (static_cast<int64_t>(w) * h));
}

}  // namespace qvtest
