// The per-OS-thread "current thread" of the threading layer.
//
// Every OS thread has one slot. A started Thread sets its own OS thread's slot; the
// system reassigns slots with SetCurrent (a caller may make another thread its
// current one), so Thread::Current() says which queue code on this OS thread counts
// as its own, not which OS thread it runs on (ThreadChecker says that). The main OS
// thread gets a Thread object that wraps it on its first CurrentThread() call (or
// WrapCurrentThread()), unless its slot was set before. Destroying a Thread clears
// every slot that still names it.
//
// Threading: every call is safe from any thread and acts on the calling OS thread's
// slot.
#pragma once

namespace talk_base {

class Thread;

class ThreadManager {
 public:
  ThreadManager() = delete;

  // The calling OS thread's current thread, or null.
  static Thread* CurrentThread();
  // Sets the calling OS thread's current thread (null clears it); not seen by any
  // other OS thread.
  static void SetCurrent(Thread* thread);

  // The current thread; when there is none, a new Thread that stands for the calling
  // OS thread (Thread::WrapCurrent) and becomes its current thread.
  static Thread* WrapCurrentThread();
  // Deletes the current thread when WrapCurrentThread (or the main-thread wrap)
  // created it, leaving no current thread; otherwise does nothing.
  static void UnwrapCurrentThread();

  // Whether the calling OS thread is the process's main thread.
  static bool IsMainThread();

 private:
  friend class Thread;
  // Clears every slot that names |thread| (called by Thread's destructor).
  static void ForgetThread(Thread* thread);
};

}  // namespace talk_base
