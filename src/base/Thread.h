// A thread with a message queue and a socket server: its body (Run, or a Runnable)
// by default dispatches messages and serves the socket server's I/O until Quit.
//
// Life: Start runs the body on a new OS thread, named from SetName (Linux keeps 15
// characters). Quit asks the body to end; Join waits for it; Stop does both. After
// Join the thread can be started again. Stop twice, Stop before Start and destroying
// a thread that never started are harmless.
//
// Self-deletion: a thread marked with set_delete_self_when_complete (before start
// or during its run), or whose body calls Stop on its own thread, is not joined: it
// deletes its own object when the body returns. Such a thread must have been made
// with new, and nobody else may Stop, Join or delete it once it runs.
//
// Subclasses that override Run must Stop in their own destructor: the base
// destructor stops the thread too, but by then the subclass's parts are gone while
// its Run may still be running.
//
// Threading: Start, Stop, Join, Quit, Post, Send, SetName and the accessors are safe
// from any thread (Start and Join are used by one controlling thread at a time). The
// body runs on the thread's own OS thread, where Current() returns this thread
// until someone reassigns it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/Forever.h"
#include "base/MessageQueue.h"

namespace talk_base {

class Runnable;

enum ThreadPriority {
  PRIORITY_IDLE = -1,
  PRIORITY_NORMAL = 0,
  PRIORITY_ABOVE_NORMAL = 1,
  PRIORITY_HIGH = 2,
};

class Thread : public MessageQueue {
 public:
  // Linux keeps this many characters of an OS thread's name.
  static constexpr size_t kMaxOsNameLength = 15;

  // With |ss| null the thread owns a new PhysicalSocketServer; a given server is
  // not owned (see MessageQueue).
  explicit Thread(SocketServer* ss = nullptr);
  ~Thread() override;

  // ThreadManager::CurrentThread().
  static Thread* Current();
  // Whether this is the calling OS thread's current thread.
  bool IsCurrent() const;
  // Whether the caller runs on this thread's OS thread (its running body, or the OS
  // thread it wraps).
  bool IsOwnThread() const;

  static void SleepMs(int millis);

  // The name, with " 0x<obj>" appended when |obj| is given. The OS thread takes the
  // name without that suffix, cut to 15 characters: at start, or at once when the
  // thread already runs (an OS thread that is only wrapped keeps its own name).
  // Returns true when the thread has not started yet, false when it runs or wraps
  // (the rename of a running thread takes effect all the same).
  bool SetName(const std::string& name, const void* obj);
  std::string name() const;

  // Applied when the thread starts; true before start, false once it runs (no
  // change). Idle lowers the thread's nice value; raising one may be refused by the
  // system, which is logged and ignored.
  bool SetPriority(ThreadPriority priority);

  // Starts the body on a new OS thread: runnable->Run(this) when given, else Run().
  // Clears a previous Quit. False when the thread runs or wraps an OS thread, or the
  // OS thread cannot be created.
  virtual bool Start(Runnable* runnable = nullptr);
  // Quit, then Join. Called on the thread's own OS thread from its body it only
  // quits and marks the thread to delete itself when the body returns.
  virtual void Stop();
  // The default body: ProcessMessages(kForever).
  virtual void Run();

  // Blocks until the body has returned; unbounded: what ends it is the body's end
  // (for the default body, a Quit). Returns at once when not started, when called
  // on the thread's own OS thread, or for a self-deleting thread (a programmer
  // error, logged).
  void Join();
  // Started and not joined yet (the body may have returned already).
  bool running() const;

  // Dispatches messages for |cms| ms (kForever: until Quit). Returns false when it
  // ended because the queue is quitting, true when the time ran out.
  bool ProcessMessages(int cms);

  // Runs the handler with the message on this thread and returns when it has run:
  // true then; false when the message was dropped (its data deleted) because the
  // thread is not running or stopped before getting to it, or it was cleared.
  // Inline on the caller's thread when this is the caller's current thread or its
  // own OS thread. Otherwise the wait is unbounded: it ends when this thread's next
  // Get dispatches the message, when the body ends, or when the message is cleared.
  // Two threads that Send to each other at the same time deadlock.
  bool Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  void set_delete_self_when_complete(bool on) { delete_self_ = on; }
  bool delete_self_when_complete() const { return delete_self_; }

  // Makes this object stand for the calling OS thread and its current thread (for a
  // thread that the layer did not start). False when it runs or wraps already.
  bool WrapCurrent();
  // Undoes WrapCurrent on the wrapped OS thread.
  void UnwrapCurrent();

 private:
  friend class ThreadManager;

  static void* PreRun(void* arg);
  void ApplyOsNameLocked();
  bool IsOwnThreadLocked() const;

  mutable std::mutex state_mutex_;
  std::condition_variable joined_;
  pthread_t pthread_{};
  // A body has been started and not joined (or detached) yet.
  bool running_ = false;
  bool body_done_ = false;
  bool joining_ = false;
  bool wrapped_ = false;
  // Created by ThreadManager to wrap an OS thread; UnwrapCurrentThread deletes it.
  bool created_by_manager_ = false;
  std::atomic<bool> delete_self_{false};
  Runnable* runnable_ = nullptr;
  std::string name_;
  std::string os_name_;
  ThreadPriority priority_ = PRIORITY_NORMAL;
};

}  // namespace talk_base
