// Base of a component that does one long piece of work on a worker thread of its
// own and reports the end of that work on the thread that created it. The object
// counts its own uses and deletes itself once the work is over and nobody holds it;
// the owner ends its life with Destroy, never with delete.
//
// States: 0 init, 1 running, 3 complete, 4 stopping.
//
//   state        Start                Destroy(false)       Destroy(true)           work done
//   0 init       -> 1, OnWorkStart,   deleted              deleted                 -
//                worker started
//   1 running    ignored              -> 4, quit asked,    -> 4, quit asked,       OnWorkDone, -> 3,
//                                     OnWorkStop           OnWorkStop, worker      worker joined,
//                                                          joined, deleted         SignalWorkDone
//   3 complete   -> 1 (runs again)    deleted              deleted                 -
//   4 stopping   ignored              ignored              ignored                 OnWorkDone, deleted
//
// "work done" is message 0, posted by the worker to this object on the owner thread
// once DoWork has returned; the owner thread must dispatch its messages for it to
// arrive. Subclasses post their own ids to themselves and call the base OnMessage
// first in their override. A subclass stops its work through its own flags, usually
// set in OnWorkStop.
//
// Without an owner thread (the creating OS thread had no current library thread)
// the work-done message is never posted: the state stays 1 after DoWork and only
// Destroy ends the object; a Destroy(false) made while the work runs then deletes
// the object when DoWork returns, on the worker thread, and one made after DoWork has
// returned deletes it at once.
//
// Destroy from inside DoWork (on the worker thread) cannot join its own thread: it
// acts as Destroy(false) whatever |wait| says (OnWorkStop then runs on the worker
// thread), and the object lives until the work-done message (or the end of DoWork
// without an owner thread).
//
// Threading: Start, Destroy, SetName, OnMessage, OnWorkStart, OnWorkStop, OnWorkDone
// and SignalWorkDone run on the owner thread; DoWork runs on the worker thread
// without the object's lock. One recursive lock guards state and use count and is
// held while the owner-thread hooks run; Destroy(true) releases it while it joins.
#pragma once

#include <string>

#include "base/CriticalSection.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"

class QVSignalThread : protected talk_base::MessageHandler {
 public:
  enum State { kInit = 0, kRunning = 1, kComplete = 3, kStopping = 4 };
  // The base's work-done message id.
  static constexpr uint32_t kMsgWorkDone = 0;

  // Records the calling thread's current library thread as the owner (may be null).
  QVSignalThread();
  QVSignalThread(const QVSignalThread&) = delete;
  QVSignalThread& operator=(const QVSignalThread&) = delete;

  // Renames the worker thread; false once it runs (the library's answer).
  bool SetName(const std::string& name, const void* obj);
  // In states 0 and 3 calls OnWorkStart and starts the worker; true then. False in
  // other states, or when the worker thread could not be created (logged; the state
  // goes back to what it was).
  bool Start();
  // Ends the object's life (see the table). With |wait| true and the work running,
  // returns after the worker thread has ended and the object is deleted.
  void Destroy(bool wait);

  // Emitted on the owner thread after a run has ended normally (state 1 -> 3).
  sigslot::signal1<QVSignalThread*, sigslot::single_threaded> SignalWorkDone;

 protected:
  // Deleted through Destroy (or its own last use) only.
  ~QVSignalThread() override;

  // Handles the work-done message on the owner thread.
  void OnMessage(talk_base::Message* msg) override;

  virtual void OnWorkStart() {}
  virtual void DoWork() = 0;
  virtual void OnWorkStop() {}
  virtual void OnWorkDone() {}

  // The worker's body: runs DoWork, then reports.
  void Run();

  talk_base::Thread* owner() const { return owner_; }
  talk_base::Thread* worker() const;
  // The current state under the object's lock.
  int state();

 private:
  class Worker;
  class EnterExit;

  void Lock();
  void Unlock();
  // Drops the owner's use once; later calls do nothing.
  void ReleaseOwnerUse();

  talk_base::Thread* const owner_;
  Worker* worker_;
  talk_base::CriticalSection cs_;
  int state_ = kInit;     // guarded by cs_
  int refcount_ = 1;      // guarded by cs_
  // DoWork has returned in the current run.
  bool work_ended_ = false;  // guarded by cs_
  // Whether the owner's use (the count's initial 1) has been dropped.
  bool owner_released_ = false;  // guarded by cs_
  // How often the holder of cs_ holds it, so a join can release it fully.
  int lock_depth_ = 0;  // guarded by cs_
};
