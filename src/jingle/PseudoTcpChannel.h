// A reliable byte stream over one data content of a session: the stream face of a
// reliable ICE component (libnice's PseudoTCP). Its stream thread (the data
// channel's pump) gets the stream events: open 7, read 2, write 4, close 8 (see
// PseudoTcpLink).
//
// Threading: Connect runs on any thread but the worker's callbacks (it waits for
// the worker). Read and Write are safe from any thread (one reader and one writer at
// a time); SignalEvent is emitted on the stream thread. Destroy it after its stream
// thread has stopped or on that thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/StreamInterface.h"
#include "base/Thread.h"

namespace qvjingle {

class BaseSession;
class PseudoTcpLink;

class PseudoTcpChannel : public talk_base::StreamInterface {
 public:
  PseudoTcpChannel(talk_base::Thread* stream_thread, BaseSession* session);
  ~PseudoTcpChannel() override;

  // Takes the reliable transport channel of (content, channel name) of the session.
  // False when the session has none (the content is not on the wire), it is not
  // reliable, or another PseudoTCP channel took it.
  bool Connect(const std::string& content_name, const std::string& channel_name);
  // Runs on the worker each time the ICE component becomes writable (at once when
  // it is already); set after Connect. Cleared by Close.
  void SetWritableCallback(std::function<void()> callback);

  talk_base::StreamState GetState() const override;
  // SR_SUCCESS with bytes, SR_BLOCK (a read event follows), SR_EOS once the peer's
  // side ended and every received byte was read, SR_ERROR before Connect.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // SR_SUCCESS with what PseudoTCP took, SR_BLOCK (a write event follows), SR_EOS
  // once ended, SR_ERROR before Connect.
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  // No more events; reads return what arrived, then SR_EOS; writes SR_EOS.
  void Close() override;

 private:
  talk_base::Thread* const stream_thread_;
  BaseSession* session_;
  std::shared_ptr<PseudoTcpLink> link_;
  std::atomic<bool> closed_{false};
};

}  // namespace qvjingle
