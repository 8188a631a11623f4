#include "core/QVSocketManager.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/Check.h"
#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/PollSet.h"
#include "base/TimeUtils.h"
#include "core/QVEventDispatcher.h"
#include "core/QVHoldOnSignaler.h"
#include "core/QVPosixSignalDispatcher.h"
#include "core/QVSignaler.h"

using talk_base::CritScope;
using talk_base::Dispatcher;
using talk_base::PollSet;

namespace {

constexpr int kHoldOnPassMs = 1000;

// Marks the calling thread as the one inside a wait for as long as it lives. A
// handler may wait again on the same thread (the mark is then kept); two threads
// waiting at once is a programmer error.
class WaiterMark {
 public:
  explicit WaiterMark(std::atomic<std::thread::id>* waiter)
      : waiter_(waiter), previous_(waiter->exchange(std::this_thread::get_id())) {
    QV_DCHECK_MSG(previous_ == std::thread::id() || previous_ == std::this_thread::get_id(),
                  "two threads wait on one QVSocketManager");
  }
  ~WaiterMark() { waiter_->store(previous_); }
  WaiterMark(const WaiterMark&) = delete;
  WaiterMark& operator=(const WaiterMark&) = delete;

 private:
  std::atomic<std::thread::id>* waiter_;
  const std::thread::id previous_;
};

}  // namespace

QVSocketManager::QVSocketManager() {
  wakeup_signaler_ = new QVSignaler(this, &fWait_);
  rebuild_signaler_ = new QVEventDispatcher(this);
}

QVSocketManager::~QVSocketManager() {
  {
    std::lock_guard<std::mutex> lock(signal_mutex_);
    delete signal_dispatcher_;
    signal_dispatcher_ = nullptr;
  }
  delete wakeup_signaler_;
  delete rebuild_signaler_;
  CritScope cs(&crit_);
  TakeHandedOverLocked();
  if (!registry_.empty()) {
    LOG(LS_WARNING) << "QVSocketManager destroyed with " << registry_.size()
                    << " dispatchers registered";
  }
}

QVSocket* QVSocketManager::CreateSocket(int type) {
  auto* socket = new QVSocket(this);
  if (!socket->Create(type)) {
    delete socket;
    return nullptr;
  }
  return socket;
}

QVAsyncSocket* QVSocketManager::CreateAsyncSocket(int type) {
  auto* socket = new QVAsyncSocket(this);
  if (!socket->Create(type)) {
    delete socket;
    return nullptr;
  }
  return socket;
}

void QVSocketManager::SetMessageQueue(talk_base::MessageQueue* /*queue*/) {}

void QVSocketManager::Add(Dispatcher* dispatcher) {
  // The waiting thread holds the list for as long as its handlers run (a handler
  // may write to a peer that reads nothing): a thread handing a socket over must
  // not wait for that, so the newcomer is left for the next holder of the list.
  if (crit_.TryEnter()) {
    TakeHandedOverLocked();
    const bool added = registry_.Add(dispatcher);
    crit_.Leave();
    if (!added) return;
  } else {
    std::lock_guard<std::mutex> lock(handed_over_mutex_);
    if (std::find(handed_over_.begin(), handed_over_.end(), dispatcher) != handed_over_.end()) {
      return;
    }
    handed_over_.push_back(dispatcher);
  }
  // A wait on another thread would not poll the newcomer before its next pass.
  const std::thread::id waiter = waiter_.load();
  if (rebuild_signaler_ && waiter != std::thread::id() && waiter != std::this_thread::get_id()) {
    rebuild_signaler_->Signal();
  }
}

void QVSocketManager::TakeHandedOverLocked() {
  std::vector<Dispatcher*> taken;
  {
    std::lock_guard<std::mutex> lock(handed_over_mutex_);
    if (handed_over_.empty()) return;
    taken.swap(handed_over_);
  }
  for (Dispatcher* d : taken) registry_.Add(d);
}

void QVSocketManager::Remove(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  TakeHandedOverLocked();
  registry_.Remove(dispatcher);
}

bool QVSocketManager::IsRegistered(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  TakeHandedOverLocked();
  return registry_.KeyOf(dispatcher) != 0;
}

void QVSocketManager::WakeUp() { wakeup_signaler_->Signal(); }

bool QVSocketManager::Wait(int cms, bool process_io) { return WaitLoop(cms, process_io) != -1; }

int QVSocketManager::WaitOrTimeout(int cms, bool process_io) { return WaitLoop(cms, process_io); }

int QVSocketManager::WaitLoop(int cms, bool process_io) {
  // Monotonic: a change of the wall clock neither stretches nor cuts the wait.
  const int64_t deadline = (cms < 0) ? -1 : talk_base::TimeMillisAfter(cms);
  WaiterMark mark(&waiter_);
  PollSet fds;
  fWait_ = true;
  while (fWait_) {
    fds.Clear();
    {
      CritScope cs(&crit_);
      TakeHandedOverLocked();
      for (Dispatcher* d : registry_.dispatchers()) {
        if (!process_io && d != wakeup_signaler_) continue;
        fds.AddDispatcher(d, registry_.KeyOf(d));
      }
    }
    int timeout = -1;
    if (deadline >= 0) {
      timeout = static_cast<int>(
          std::clamp<int64_t>(deadline - talk_base::TimeMillis(), 0, INT_MAX));
    }
    const int n = fds.Poll(timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_ERROR) << "select";
      return -1;
    }
    if (n == 0) return 0;
    {
      CritScope cs(&crit_);
      fds.ServeReady(registry_);
    }
    // A socket that is ready on every pass must not hold the wait past its time.
    if (fWait_ && deadline >= 0 && talk_base::TimeMillis() >= deadline) return 0;
  }
  return 1;
}

int QVSocketManager::HoldOnSockets(talk_base::AsyncSocket** sockets, int count) {
  std::vector<Polled> entries;
  {
    CritScope cs(&crit_);
    TakeHandedOverLocked();
    for (int i = 0; sockets && i < count; ++i) {
      auto* socket = dynamic_cast<QVAsyncSocket*>(sockets[i]);
      const uint64_t key = socket ? registry_.KeyOf(socket) : 0;
      if (key == 0) {
        LOG(LS_WARNING) << "HoldOnSockets: entry " << i << " is no socket of this manager";
        continue;
      }
      entries.push_back(Polled{socket, key});
    }
  }
  // Registers itself with the list as well.
  auto* signaler = new QVHoldOnSignaler(this, &fWait_);
  {
    std::lock_guard<std::mutex> lock(hold_on_mutex_);
    hold_on_signaler_ = signaler;
    // A StopHoldOn that came before this hold-on began stops it after one pass.
    if (hold_on_stop_latched_) {
      hold_on_stop_latched_ = false;
      signaler->Signal();
    }
  }
  {
    CritScope cs(&crit_);
    TakeHandedOverLocked();
    entries.push_back(Polled{signaler, registry_.KeyOf(signaler)});
  }
  LOG(LS_INFO) << "HoldOnSockets - set timer:" << kHoldOnPassMs;
  WaiterMark mark(&waiter_);
  fWait_ = true;
  int result = 1;
  PollSet fds;
  while (true) {
    fds.Clear();
    {
      CritScope cs(&crit_);
      TakeHandedOverLocked();
      for (const Polled& entry : entries) {
        // A held socket closed, deleted or moved meanwhile is left alone.
        if (registry_.KeyOf(entry.dispatcher) != entry.key) continue;
        fds.AddDispatcher(entry.dispatcher, entry.key);
      }
    }
    const int n = fds.Poll(kHoldOnPassMs);
    if (n < 0) {
      if (errno != EINTR) {
        LOG_ERRNO(LS_ERROR) << "select";
        result = -1;
        break;
      }
    } else if (n == 0) {
      signaler->OnEvent(0, 0);
      LOG(LS_INFO) << "Time out, fWait_:" << (fWait_ ? 1 : 0);
    } else {
      LOG(LS_INFO) << "signaled descriptors";
      CritScope cs(&crit_);
      fds.ServeReady(registry_);
    }
    if (!fWait_) {
      result = 1;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(hold_on_mutex_);
    hold_on_signaler_ = nullptr;
  }
  delete signaler;
  return result;
}

void QVSocketManager::StopHoldOn() {
  std::lock_guard<std::mutex> lock(hold_on_mutex_);
  if (hold_on_signaler_) {
    LOG(LS_INFO) << "StopHoldOn - Signal";
    hold_on_signaler_->Signal();
  } else {
    hold_on_stop_latched_ = true;
  }
}

bool QVSocketManager::InstallSignal(int signum, SignalHandler handler) {
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  if (handler == SIG_DFL || handler == SIG_IGN) {
    act.sa_handler = handler;
    if (sigaction(signum, &act, nullptr) != 0) {
      LOG_ERRNO(LS_ERROR) << "Couldn't set sigaction";
      return false;
    }
    std::lock_guard<std::mutex> lock(signal_mutex_);
    if (signal_dispatcher_) {
      signal_dispatcher_->RemoveHandler(signum);
      if (!signal_dispatcher_->HasHandlers()) {
        delete signal_dispatcher_;
        signal_dispatcher_ = nullptr;
      }
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(signal_mutex_);
    if (!signal_dispatcher_) signal_dispatcher_ = new QVPosixSignalDispatcher(this);
    signal_dispatcher_->SetHandler(signum, handler);
  }
  act.sa_handler = &QVPosixSignalDispatcher::GlobalSignalHandler;
  if (sigaction(signum, &act, nullptr) != 0) {
    LOG_ERRNO(LS_ERROR) << "Couldn't set sigaction";
    return false;
  }
  return true;
}

QVSocketManager* DefaultSocketManager() {
  static QVSocketManager* const manager = new QVSocketManager();
  return manager;
}
