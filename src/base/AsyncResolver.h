// Resolves a host name to IPv4 addresses on a worker thread ("AsyncResolver") with
// getaddrinfo, and reports the end of the work with SignalWorkDone.
//
// Threading: Start records the calling OS thread's current Thread (the owner);
// SignalWorkDone is emitted on the owner, through its message queue. When Start is
// called on an OS thread without a current Thread, the signal is emitted on the
// worker thread, and the resolver may then be destroyed only from a slot of that
// signal or with Destroy(true). Everything else is called on the owner.
//
// Life: made with new, ended with Destroy (never delete). Destroy(false) deletes it
// at once; a resolution still running finishes on the detached worker and is
// dropped, and SignalWorkDone is not emitted. Destroy(true) first waits for the
// worker: unbounded in this layer, what ends it is getaddrinfo's own time-out (the
// system resolver's, about 5 s per server and attempt). A slot of SignalWorkDone may
// call Destroy.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/SocketAddress.h"

namespace talk_base {

class AsyncResolver : public MessageHandler {
 public:
  AsyncResolver();

  // The host name (or dotted address) and port to resolve; set before Start.
  void set_address(const SocketAddress& address);
  // After the work: the given address with the first IPv4 address found set as its
  // IP (host name and port kept); unchanged when nothing was found.
  const SocketAddress& address() const { return address_; }
  // Every IPv4 address found, in the resolver's order (host byte order).
  const std::vector<uint32_t>& addresses() const { return addresses_; }
  // 0 on success; otherwise an errno value: EAGAIN (try later), ENOMEM, the system
  // error, or EHOSTUNREACH (no such host or no IPv4 address).
  int error() const { return error_; }

  // Starts the work; a second Start does nothing.
  void Start();
  void Destroy(bool wait);

  sigslot::signal1<AsyncResolver*> SignalWorkDone;

 protected:
  ~AsyncResolver() override;
  void OnMessage(Message* msg) override;

 private:
  struct Shared;
  static void Work(std::shared_ptr<Shared> shared);
  void TakeResults();

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  SocketAddress address_;
  std::vector<uint32_t> addresses_;
  int error_ = 0;
  bool started_ = false;
};

}  // namespace talk_base
