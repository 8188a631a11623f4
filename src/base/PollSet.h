// One poll pass of a socket server: the descriptors to poll (plain ones such as
// wake-ups, and registered dispatchers with their registration keys), and the step
// that tells each ready dispatcher what happened:
// - readable: accept when requested, else close when the descriptor has a pending
//   error or IsDescriptorClosed, else read (both are asked only when poll reports
//   an error, a hang-up or the peer's end: POLLERR, POLLHUP, POLLRDHUP);
// - writable: when connect is requested, connect without a pending error, else close;
//   otherwise write;
// - an invalid descriptor: close with EBADF.
// A dispatcher hears OnPreEvent, then OnEvent(events, pending error).
//
// Threading: used by the one thread that waits on its server. ServeReady runs with
// the lock that guards the registry held; a handler may add and remove dispatchers.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talk_base {

class Dispatcher;
class DispatcherRegistry;

class PollSet {
 public:
  // The poll events for DE_* bits: POLLIN for read or accept (and POLLRDHUP for
  // read), POLLOUT for write or connect.
  static short PollEvents(uint32_t requested);
  // Applies the readiness rule to |d| for the poll result |revents|.
  static void Serve(Dispatcher* d, short revents);

  void Clear();
  // Polls |fd| for input on behalf of no dispatcher.
  void AddDescriptor(int fd);
  // Polls |d|, registered under |key|, for its requested events. False, nothing
  // added, when it has no descriptor or requests nothing (a hung-up descriptor polled
  // for nothing would report POLLHUP on every pass).
  bool AddDispatcher(Dispatcher* d, uint64_t key);
  // One poll() of at most |timeout_ms| (-1: no limit); its result, errno set on -1.
  int Poll(int timeout_ms);

  size_t size() const { return fds_.size(); }
  int descriptor(size_t i) const { return fds_[i].fd; }
  short revents(size_t i) const { return fds_[i].revents; }
  // Serves every ready dispatcher that |registry| still holds under the key it was
  // polled with, in the order added.
  void ServeReady(const DispatcherRegistry& registry);

 private:
  struct Entry {
    Dispatcher* dispatcher;  // null for a plain descriptor
    uint64_t key;
  };
  std::vector<pollfd> fds_;
  std::vector<Entry> entries_;  // one per entry of fds_
};

}  // namespace talk_base
