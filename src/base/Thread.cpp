/*
 * Runs a message queue on a POSIX thread, either one that Start creates or the calling one that
 * WrapCurrent adopts. A created thread goes through PreRun, which sets its name and priority, runs
 * the Runnable or the message loop, and then settles who ends it: a Join from another thread, or
 * the thread itself after a Stop from its own body. state_mutex_ guards this life cycle and is not
 * held while the body runs or a Join waits. Send runs the handler at once on the thread itself and
 * otherwise blocks until the message is done with.
 */
#include "base/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/Logging.h"
#include "base/Runnable.h"
#include "base/ThreadManager.h"
#include "base/TimeUtils.h"

namespace talk_base {
namespace {

// The OS name of a thread that was never named: better than the creator's name,
// which a new OS thread inherits.
constexpr char kDefaultOsName[] = "Thread";

// A lower nice value means more CPU time. Negative ones normally need a privilege; PreRun only
// logs a refusal and the thread goes on.
int NiceValue(ThreadPriority priority) {
  switch (priority) {
    case PRIORITY_IDLE:
      return 19;
    case PRIORITY_NORMAL:
      return 0;
    case PRIORITY_ABOVE_NORMAL:
      return -5;
    case PRIORITY_HIGH:
      return -10;
  }
  return 0;
}

}  // namespace

Thread::Thread(SocketServer* ss) : MessageQueue(ss) {}

Thread::~Thread() {
  // The body must have ended before the members it uses go away. When PreRun deletes the object,
  // running_ is already false and no join is tried.
  Stop();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    wrapped_ = false;
  }
  ThreadManager::ForgetThread(this);
}

Thread* Thread::Current() { return ThreadManager::CurrentThread(); }

bool Thread::IsCurrent() const { return ThreadManager::CurrentThread() == this; }

bool Thread::IsOwnThreadLocked() const {
  // The system may reuse a thread id once its thread is gone, so pthread_ is compared only while
  // it surely names a live thread.
  const bool live = wrapped_ || (running_ && !body_done_);
  return live && pthread_equal(pthread_self(), pthread_);
}

bool Thread::IsOwnThread() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return IsOwnThreadLocked();
}

void Thread::SleepMs(int millis) {
  if (millis <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into ts, so a sleep
  // cut short by a signal goes on instead of starting over.
  timespec ts{millis / 1000, static_cast<long>(millis % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool Thread::SetName(const std::string& name, const void* obj) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  name_ = name;
  if (obj) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), " %p", obj);
    name_ += buf;
  }
  // Linux refuses a thread name of more than 15 characters, so the OS gets a cut name without the
  // pointer suffix.
  os_name_ = name.substr(0, kMaxOsNameLength);
  if (wrapped_) return false;  // An OS thread that the layer did not start keeps its name.
  if (running_ && !body_done_) {
    ApplyOsNameLocked();
    return false;
  }
  return true;
}

std::string Thread::name() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return name_;
}

void Thread::ApplyOsNameLocked() {
  const char* os_name = os_name_.empty() ? kDefaultOsName : os_name_.c_str();
  const int r = pthread_setname_np(pthread_, os_name);
  if (r != 0) LOG_ERR_EX(LS_WARNING, r) << "SetName: pthread_setname_np(" << os_name << ")";
}

bool Thread::SetPriority(ThreadPriority priority) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (running_ || wrapped_) return false;
  priority_ = priority;
  return true;
}

bool Thread::Start(Runnable* runnable) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // running_ stays true after the body has returned, until a Join clears it: a finished thread
  // must be joined before it can start again.
  if (running_ || wrapped_) return false;
  Restart();
  AcceptSends(true);
  runnable_ = runnable;
  body_done_ = false;
  // The lock is held until pthread_ is stored: the body takes it first thing.
  const int r = pthread_create(&pthread_, nullptr, &Thread::PreRun, this);
  if (r != 0) {
    LOG_ERR_EX(LS_ERROR, r) << "Start: pthread_create";
    AcceptSends(false);
    return false;
  }
  running_ = true;
  return true;
}

void* Thread::PreRun(void* arg) {
  auto* thread = static_cast<Thread*>(arg);
  ThreadManager::SetCurrent(thread);
  ThreadPriority priority = PRIORITY_NORMAL;
  {
    std::lock_guard<std::mutex> lock(thread->state_mutex_);
    thread->ApplyOsNameLocked();
    priority = thread->priority_;
  }
  // On Linux, setpriority with a thread id changes that thread alone, which is why the new thread
  // does this for itself.
  if (priority != PRIORITY_NORMAL && setpriority(PRIO_PROCESS, gettid(), NiceValue(priority)) != 0) {
    LOG_ERRNO(LS_INFO) << "Start: priority " << priority << " not applied";
  }

  if (thread->runnable_) {
    thread->runnable_->Run(thread);
  } else {
    thread->Run();
  }

  // Senders still waiting are released: nobody will run their messages now.
  thread->AcceptSends(false);
  bool delete_self = false;
  {
    std::lock_guard<std::mutex> lock(thread->state_mutex_);
    thread->body_done_ = true;
    // A Join already in progress owns the end of this thread. Either way the mark is
    // used up: a thread joined and started again does not inherit it.
    delete_self = thread->delete_self_.exchange(false) && !thread->joining_;
    // Nobody will join this thread, so it is detached to have the system free its resources.
    if (delete_self) {
      pthread_detach(thread->pthread_);
      thread->running_ = false;
    }
  }
  if (ThreadManager::CurrentThread() == thread) ThreadManager::SetCurrent(nullptr);
  // Comes after the locked block because the mutex is a member of the object being deleted.
  if (delete_self) delete thread;
  return nullptr;
}

void Thread::Run() { ProcessMessages(kForever); }

void Thread::Stop() {
  // Comes before the join, which would otherwise wait for a message loop that has no time limit.
  Quit();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A thread cannot join itself, so PreRun is left to delete the object, unless a Join is in
    // progress. A thread stopped this way must therefore come from new, and its owner must not use
    // or delete it afterwards.
    if (running_ && !wrapped_ && pthread_equal(pthread_self(), pthread_)) {
      if (!body_done_ && !delete_self_) {
        delete_self_ = true;
        LOG(LS_INFO) << "Stop: thread \"" << name_
                     << "\" stopped from its own body deletes itself when the body returns";
      }
      return;
    }
  }
  Join();
}

void Thread::Join() {
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (!running_) return;
  if (pthread_equal(pthread_self(), pthread_)) {
    if (!body_done_) LOG(LS_WARNING) << "Join: thread \"" << name_ << "\" cannot join itself";
    return;
  }
  if (delete_self_ && !joining_) {
    LOG(LS_ERROR) << "Join: thread \"" << name_ << "\" deletes itself and is not joined";
    return;
  }
  // pthread_join may be called only once for a thread, so later callers wait for the first one to
  // finish.
  if (joining_) {
    joined_.wait(lock, [this] { return !running_; });
    return;
  }
  joining_ = true;
  const pthread_t handle = pthread_;
  // PreRun takes state_mutex_ on its way out; holding it across pthread_join would deadlock.
  lock.unlock();
  pthread_join(handle, nullptr);
  lock.lock();
  running_ = false;
  joining_ = false;
  joined_.notify_all();
}

bool Thread::running() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return running_;
}

bool Thread::ProcessMessages(int cms) {
  const int64_t end = (cms == kForever) ? 0 : TimeMillisAfter(cms);
  int cms_next = cms;
  while (true) {
    Message msg;
    // Get fails on quitting or when the time is up; the result tells them apart, false for
    // quitting.
    if (!Get(&msg, cms_next)) return !IsQuitting();
    Dispatch(&msg);
    if (cms != kForever) {
      // With cms 100 and a first message that is done after 30 ms, the next Get waits at most 70.
      // At exactly 0 left, the queue is looked at once more.
      const int64_t left = end - TimeMillis();
      if (left < 0) return true;
      cms_next = static_cast<int>(left);
    }
  }
}

bool Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  SendRecord record;
  record.msg.phandler = phandler;
  record.msg.message_id = id;
  record.msg.pdata = pdata;
  // Waiting here for a message that only this thread can run would never end.
  if (IsCurrent() || IsOwnThread()) {
    Dispatch(&record.msg);
    return true;
  }
  if (!EnqueueSend(&record)) {
    // The refused message reaches no handler, so its data is freed here.
    delete pdata;
    return false;
  }
  // The record lives on this stack and the queue holds its address, so the wait must not give up
  // early.
  record.done.Wait(kForever);
  return record.ran;
}

bool Thread::WrapCurrent() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (running_ || wrapped_) return false;
    wrapped_ = true;
    pthread_ = pthread_self();
  }
  AcceptSends(true);
  ThreadManager::SetCurrent(this);
  return true;
}

void Thread::UnwrapCurrent() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Only the thread that wrapped itself can undo it; a call from another thread changes nothing.
    if (!wrapped_ || !pthread_equal(pthread_self(), pthread_)) return;
    wrapped_ = false;
  }
  AcceptSends(false);
  if (ThreadManager::CurrentThread() == this) ThreadManager::SetCurrent(nullptr);
}

}  // namespace talk_base
