// One ICE component of a session's content, found by (content name, channel name):
// what libjingle's p2p transport channel was to the channels above it.
//
// Writable while the component is CONNECTED or READY (FAILED and the session's end:
// not). A plain component delivers each received packet on the worker; a reliable
// one (a data content) feeds its PseudoTcpLink instead, which a PseudoTcpChannel
// reads.
//
// Threading: the transport creates, changes and destroys it on the worker, where
// both signals are emitted (connect and disconnect there too). SendPacket and the
// accessors are safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "base/Sigslot.h"
#include "jingle/ComponentSender.h"
#include "jingle/PseudoTcpLink.h"

namespace qvjingle {

class TransportChannel : public sigslot::has_slots<> {
 public:
  TransportChannel(const std::string& content_name, const std::string& name, int component,
                   std::shared_ptr<ComponentSender> sender, std::shared_ptr<PseudoTcpLink> link);

  const std::string& content_name() const { return content_name_; }
  const std::string& name() const { return name_; }
  int component() const { return component_; }
  bool reliable() const { return link_ != nullptr; }
  bool writable() const { return writable_.load(); }

  // Bytes sent (the whole packet; for a reliable component what PseudoTCP took), or
  // -1: not connected, would block, or the session ended.
  int SendPacket(const char* data, size_t length);

  // Reliable components only; null otherwise.
  const std::shared_ptr<PseudoTcpLink>& link() const { return link_; }

  sigslot::signal1<TransportChannel*> SignalWritableState;
  // (channel, data, length): one received packet of a plain component.
  sigslot::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;

  // Worker side (the transport). While the receive callback is detached the
  // component's sockets wait in this context, which nobody iterates (libnice would
  // otherwise poll their unread bytes without end).
  void set_park_context(GMainContext* context) { park_context_ = context; }
  GMainContext* park_context() const { return park_context_; }
  void SetWritable(bool writable);
  void OnPacket(const char* data, size_t length);
  void Close();

 private:
  const std::string content_name_;
  const std::string name_;
  const int component_;
  const std::shared_ptr<ComponentSender> sender_;
  const std::shared_ptr<PseudoTcpLink> link_;
  std::atomic<bool> writable_{false};
  GMainContext* park_context_ = nullptr;
};

}  // namespace qvjingle
