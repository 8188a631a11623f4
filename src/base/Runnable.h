// The body of a thread when Thread::Start is given one in place of Thread::Run.
#pragma once

namespace talk_base {

class Thread;

class Runnable {
 public:
  virtual ~Runnable() = default;
  // Runs on |thread|'s own OS thread; the thread ends when this returns.
  virtual void Run(Thread* thread) = 0;

 protected:
  Runnable() = default;
};

}  // namespace talk_base
