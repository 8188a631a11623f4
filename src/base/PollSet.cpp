#include "base/PollSet.h"

#include <cerrno>

#include "base/Dispatcher.h"
#include "base/DispatcherRegistry.h"
#include "base/SocketOps.h"

namespace talk_base {

short PollSet::PollEvents(uint32_t requested) {
  short events = 0;
  if (requested & (DE_READ | DE_ACCEPT)) events |= POLLIN;
  // The peer's end of a stream shows apart from its data, so a readable event
  // needs no look at the next byte.
  if (requested & DE_READ) events |= POLLRDHUP;
  if (requested & (DE_WRITE | DE_CONNECT)) events |= POLLOUT;
  return events;
}

void PollSet::Serve(Dispatcher* d, short revents) {
  uint32_t ff = 0;
  int err = 0;
  if (revents & POLLNVAL) {
    ff = DE_CLOSE;
    err = EBADF;
  } else {
    // Read again: an earlier handler of this pass may have changed them.
    const uint32_t requested = d->GetRequestedEvents();
    // A pending error always comes with POLLERR or POLLHUP, and the peer's end with
    // one of those or POLLRDHUP: only then are they asked for, so that data alone
    // costs no extra system call.
    const bool trouble = revents & (POLLERR | POLLHUP);
    if (trouble) err = SocketOps::PendingError(d->GetDescriptor());
    const bool readable = revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLRDHUP);
    const bool writable = revents & (POLLOUT | POLLERR | POLLHUP);
    if (readable && (requested & (DE_READ | DE_ACCEPT))) {
      if (requested & DE_ACCEPT) {
        ff |= DE_ACCEPT;
      } else if (err != 0 || ((trouble || (revents & POLLRDHUP)) && d->IsDescriptorClosed())) {
        ff |= DE_CLOSE;
      } else {
        ff |= DE_READ;
      }
    }
    if (writable && (requested & (DE_WRITE | DE_CONNECT))) {
      if (requested & DE_CONNECT) {
        ff |= (err == 0) ? DE_CONNECT : DE_CLOSE;
      } else {
        ff |= DE_WRITE;
      }
    }
  }
  if (ff == 0) return;
  d->OnPreEvent(ff);
  d->OnEvent(ff, err);
}

void PollSet::Clear() {
  fds_.clear();
  entries_.clear();
}

void PollSet::AddDescriptor(int fd) {
  fds_.push_back(pollfd{fd, POLLIN, 0});
  entries_.push_back(Entry{nullptr, 0});
}

bool PollSet::AddDispatcher(Dispatcher* d, uint64_t key) {
  const int fd = d->GetDescriptor();
  if (fd < 0) return false;
  const short events = PollEvents(d->GetRequestedEvents());
  if (events == 0) return false;
  fds_.push_back(pollfd{fd, events, 0});
  entries_.push_back(Entry{d, key});
  return true;
}

int PollSet::Poll(int timeout_ms) { return poll(fds_.data(), fds_.size(), timeout_ms); }

void PollSet::ServeReady(const DispatcherRegistry& registry) {
  for (size_t i = 0; i < fds_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (fds_[i].revents == 0 || entry.dispatcher == nullptr) continue;
    // Removed (or removed and registered again) by an earlier handler: not served.
    if (registry.KeyOf(entry.dispatcher) != entry.key) continue;
    Serve(entry.dispatcher, fds_[i].revents);
  }
}

}  // namespace talk_base
