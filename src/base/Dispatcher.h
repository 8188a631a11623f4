// An object that a socket server polls on one descriptor and tells what happened.
#pragma once

#include <cstdint>

namespace talk_base {

// Event bits: requested by GetRequestedEvents and reported to OnPreEvent/OnEvent.
enum DispatcherEvent : uint32_t {
  DE_READ = 0x0001,
  DE_WRITE = 0x0002,
  DE_CONNECT = 0x0004,
  DE_CLOSE = 0x0008,
  DE_ACCEPT = 0x0010,
};

// Threading: the operations are called on the thread that runs the socket server's
// Wait, with the server's dispatcher lock held (a handler may add and remove
// dispatchers, this one included, and delete a removed one).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  // DE_* bits the dispatcher wants to hear about next.
  virtual uint32_t GetRequestedEvents() = 0;
  // Called first with the events found in one pass (state changes go here).
  virtual void OnPreEvent(uint32_t ff) = 0;
  // Then with the same events and the descriptor's pending error (0 when none).
  virtual void OnEvent(uint32_t ff, int err) = 0;
  // The descriptor to poll; negative for none (the dispatcher is then skipped).
  virtual int GetDescriptor() = 0;
  // Whether a readable descriptor is at end of stream (the peer has closed).
  virtual bool IsDescriptorClosed() = 0;

 protected:
  Dispatcher() = default;
};

}  // namespace talk_base
