// Reads the command-receive channel of a connection and answers what arrives.
// See ThreadlessCommandReceiver for the event-driven implementation.
#pragma once

class CommandServiceImp;
class QVStream;

namespace talk_base {
class CriticalSection;
class Thread;
}  // namespace talk_base

class CommandReceiver {
 public:
  virtual ~CommandReceiver() = default;

  virtual void SetService(CommandServiceImp* service) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // A blocking read loop on the calling thread; returns 0, or -1000 when the
  // stream failed.
  virtual int Run() = 0;
  // False when a receive stream is already attached. |writeLock| guards writes on
  // |send|.
  virtual bool Attach(QVStream* receive, QVStream* send,
                      talk_base::CriticalSection* writeLock) = 0;
  // The thread that a PT_RECEIVER_STOP stops while Run loops; false when one is
  // already set.
  virtual bool SetThread(talk_base::Thread* thread) = 0;
};
