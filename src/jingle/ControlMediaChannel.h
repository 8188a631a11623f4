// A channel that carries a reliable byte stream over a data content of a session
// and connects itself to the session's transport once the session is set up.
#pragma once

#include <cstdint>
#include <string>

#include "base/Sigslot.h"
#include "base/Thread.h"
#include "jingle/QVJingleBaseChannel.h"

namespace qvjingle {

class BaseSession;
class QVJingleCallBackAdapt;

class ControlMediaChannel : public QVJingleBaseChannel {
 public:
  ~ControlMediaChannel() override;

  // Binds the channel to the transport channel (content name, |channel_name|) of
  // |session|; |worker_thread| receives the channel's close message.
  virtual bool Connect(BaseSession* session, talk_base::Thread* worker_thread,
                       const std::string& channel_name) = 0;
  // Returns once no other thread is inside Connect or the destruction.
  virtual void Synchronize() = 0;
  virtual void Reserved() = 0;
  virtual void OnDataReceived(const char* bytes, int32_t length) = 0;
  virtual void SetCallback(QVJingleCallBackAdapt* adapter) = 0;
  // Stored; never invoked.
  virtual void SetSecondaryCallback(QVJingleCallBackAdapt* adapter) = 0;
  // Moves the next queued send to |*buffer| (the caller frees it); its length, 0
  // when nothing is queued.
  virtual int32_t TakeNextSend(char** buffer) = 0;

  // (channel) raised on the worker when the transport channel under it becomes
  // writable.
  sigslot::signal1<ControlMediaChannel*> SignalWritable;

 protected:
  ControlMediaChannel() = default;
};

}  // namespace qvjingle
