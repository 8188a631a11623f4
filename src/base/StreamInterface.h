// A byte stream that never blocks: Read and Write answer SR_BLOCK when they cannot
// go on, and SignalEvent tells when to try again.
//
// Threading: a stream is used by one thread at a time; SignalEvent is emitted on
// the thread the implementation documents (PostEvent: on the thread it names).
#pragma once

#include <cstddef>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"

namespace talk_base {

class Thread;

enum StreamState {
  SS_CLOSED = 0,
  SS_OPENING = 1,
  SS_OPEN = 2,
};

enum StreamResult {
  SR_ERROR = 0,
  SR_SUCCESS = 1,
  SR_BLOCK = 2,
  SR_EOS = 3,
};

// Bits of SignalEvent's second argument.
enum StreamEvent {
  SE_OPEN = 1,
  SE_READ = 2,
  SE_WRITE = 4,
  SE_CLOSE = 8,
};

class StreamInterface : public MessageHandler {
 public:
  // Message id that PostEvent uses; a subclass's OnMessage passes it to the base.
  static constexpr uint32_t MSG_POST_EVENT = 0xF1F1;

  ~StreamInterface() override;

  virtual StreamState GetState() const = 0;
  // SR_SUCCESS with *read > 0 bytes, SR_BLOCK, SR_EOS or SR_ERROR (with *error).
  // |read| and |error| may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  // SR_SUCCESS with *written > 0 bytes, SR_BLOCK, SR_EOS or SR_ERROR (with *error).
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  virtual void Close() = 0;

  // Optional abilities; the defaults say "not supported".
  virtual bool SetPosition(size_t /*position*/) { return false; }
  virtual bool GetPosition(size_t* /*position*/) const { return false; }
  virtual bool GetSize(size_t* /*size*/) const { return false; }
  virtual bool GetAvailable(size_t* /*size*/) const { return false; }
  bool Rewind() { return SetPosition(0); }
  // Direct buffer access: none by default.
  virtual const void* GetReadData(size_t* /*data_len*/) { return nullptr; }
  virtual void ConsumeReadData(size_t /*used*/) {}
  virtual void* GetWriteBuffer(size_t* /*buf_len*/) { return nullptr; }
  virtual void ConsumeWriteBuffer(size_t /*used*/) {}

  // Writes until all |data_len| bytes are written or a Write answers otherwise;
  // returns the last result and the total in *written. A Write that succeeds with
  // nothing written ends it as SR_BLOCK.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written, int* error);
  // Reads until |buffer_len| bytes have arrived or a Read answers otherwise.
  StreamResult ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error);

  // Emits SignalEvent(this, events, err) later on |thread|'s queue.
  void PostEvent(Thread* thread, int events, int err);

  // (stream, SE_* bits, error)
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface() = default;
  void OnMessage(Message* msg) override;
};

}  // namespace talk_base
