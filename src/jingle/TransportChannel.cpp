/*
 * Joins one component's sender to the users of the channel: outgoing bytes go to the sender, while
 * incoming packets and writable changes come out as signals. A PseudoTCP link, if present, also
 * follows the writable state and is closed with the channel.
 */
#include "jingle/TransportChannel.h"

namespace qvjingle {

TransportChannel::TransportChannel(const std::string& content_name, const std::string& name,
                                   int component, std::shared_ptr<ComponentSender> sender,
                                   std::shared_ptr<PseudoTcpLink> link)
    : content_name_(content_name),
      name_(name),
      component_(component),
      sender_(std::move(sender)),
      link_(std::move(link)) {}

int TransportChannel::SendPacket(const char* data, size_t length) {
  const int sent = sender_->Send(data, length);
  if (sent < 0) return -1;
  // A datagram goes whole or not at all; PseudoTCP may take part of a buffer.
  if (!link_ && static_cast<size_t>(sent) != length) return -1;
  return sent;
}

void TransportChannel::SetWritable(bool writable) {
  // The exchange lets only a real change through, so a repeated value raises no signal.
  if (writable_.exchange(writable) == writable) return;
  SignalWritableState(this);
  if (link_) link_->OnWritableState(writable);
}

void TransportChannel::OnPacket(const char* data, size_t length) {
  SignalReadPacket(this, data, length);
}

void TransportChannel::Close() {
  // The sender is detached before listeners hear that the channel is no longer writable.
  sender_->Detach();
  if (link_) link_->Close();
  SetWritable(false);
}

}  // namespace qvjingle
