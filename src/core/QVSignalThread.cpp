#include "core/QVSignalThread.h"

#include "base/Logging.h"

class QVSignalThread::Worker : public talk_base::Thread {
 public:
  explicit Worker(QVSignalThread* parent) : parent_(parent) {}
  ~Worker() override { Stop(); }
  void Run() override { parent_->Run(); }

 private:
  QVSignalThread* const parent_;
};

// Takes the lock and a use on entry; on the way out drops the use, releases the lock
// and deletes the object when that was the last use.
class QVSignalThread::EnterExit {
 public:
  explicit EnterExit(QVSignalThread* t) : t_(t) {
    t_->Lock();
    ++t_->refcount_;
  }
  ~EnterExit() {
    const bool last = --t_->refcount_ == 0;
    t_->Unlock();
    if (last) delete t_;
  }
  EnterExit(const EnterExit&) = delete;
  EnterExit& operator=(const EnterExit&) = delete;

 private:
  QVSignalThread* const t_;
};

QVSignalThread::QVSignalThread()
    : owner_(talk_base::Thread::Current()), worker_(new Worker(this)) {
  worker_->SetName("QVSignalThread", this);
}

QVSignalThread::~QVSignalThread() {
  if (worker_->IsOwnThread()) {
    // The last use ended inside the work: the worker cannot join or delete itself
    // here, so it deletes its own object when its body returns.
    worker_->set_delete_self_when_complete(true);
  } else {
    delete worker_;  // joins a worker that is just leaving its body
  }
}

void QVSignalThread::Lock() {
  cs_.Enter();
  ++lock_depth_;
}

void QVSignalThread::Unlock() {
  --lock_depth_;
  cs_.Leave();
}

void QVSignalThread::ReleaseOwnerUse() {
  if (owner_released_) return;
  owner_released_ = true;
  --refcount_;
}

talk_base::Thread* QVSignalThread::worker() const { return worker_; }

int QVSignalThread::state() {
  talk_base::CritScope scope(&cs_);
  return state_;
}

bool QVSignalThread::SetName(const std::string& name, const void* obj) {
  EnterExit guard(this);
  return worker_->SetName(name, obj);
}

bool QVSignalThread::Start() {
  EnterExit guard(this);
  if (state_ != kInit && state_ != kComplete) return false;
  const int before = state_;
  state_ = kRunning;
  work_ended_ = false;
  OnWorkStart();
  if (!worker_->Start()) {
    LOG(LS_ERROR) << "QVSignalThread: worker thread did not start";
    state_ = before;
    return false;
  }
  return true;
}

void QVSignalThread::Run() {
  DoWork();
  EnterExit guard(this);
  work_ended_ = true;
  if (owner_) {
    owner_->Post(this, kMsgWorkDone);
  } else if (state_ == kStopping) {
    // Nobody can deliver the work-done message: end the stopped object here.
    ReleaseOwnerUse();
  }
}

void QVSignalThread::OnMessage(talk_base::Message* msg) {
  EnterExit guard(this);
  if (msg->message_id != kMsgWorkDone) return;
  OnWorkDone();
  if (state_ == kStopping) {
    ReleaseOwnerUse();
  } else if (state_ == kRunning) {
    state_ = kComplete;
    worker_->Stop();
    SignalWorkDone(this);
  }
}

void QVSignalThread::Destroy(bool wait) {
  EnterExit guard(this);
  switch (state_) {
    case kInit:
    case kComplete:
      ReleaseOwnerUse();
      return;
    case kRunning: {
      state_ = kStopping;
      worker_->Quit();
      OnWorkStop();
      if (!owner_ && work_ended_) {
        // No work-done message will come to end the object: the work is over, end it now.
        ReleaseOwnerUse();
        return;
      }
      if (!wait) return;
      if (worker_->IsOwnThread()) {
        LOG(LS_WARNING) << "QVSignalThread: Destroy(true) from the work itself does not wait";
        return;
      }
      // The worker takes the lock to post its work-done message: release it fully.
      const int depth = lock_depth_;
      for (int i = 0; i < depth; ++i) Unlock();
      worker_->Join();
      for (int i = 0; i < depth; ++i) Lock();
      ReleaseOwnerUse();
      return;
    }
    default:
      return;
  }
}
