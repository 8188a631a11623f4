/*
 * Hands a relay channel's outgoing packets to the interface set at that moment, or answers -1 when
 * there is none. The stream calls inherited from the base get fixed refusals.
 */
#include "jingle/MediaChannel.h"

#include "base/Logging.h"

namespace qvjingle {

MediaChannel::~MediaChannel() = default;

void MediaChannel::SetInterface(NetworkInterface* network_interface) {
  std::lock_guard<std::mutex> lock(m_InterfaceLock);
  m_pInterface = network_interface;
}

int MediaChannel::SendPacketToNetwork(const char* data, size_t length) {
  // Held through SendPacket, so an implementation must not call back into SetInterface or
  // SendPacketToNetwork of this channel: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(m_InterfaceLock);
  return m_pInterface ? m_pInterface->SendPacket(data, length) : -1;
}

talk_base::StreamState MediaChannel::GetState() const { return talk_base::SS_CLOSED; }

talk_base::StreamResult MediaChannel::Read(void*, size_t, size_t* read, int* error) {
  if (read) *read = 0;
  if (error) *error = 0;
  return talk_base::SR_ERROR;
}

talk_base::StreamResult MediaChannel::Write(const void*, size_t, size_t* written, int* error) {
  if (written) *written = 0;
  if (error) *error = 0;
  return talk_base::SR_ERROR;
}

void MediaChannel::Close() {}

void MediaChannel::LogRefusal(const char* channel, const char* what) {
  // exchange returns the old value, so when several threads refuse at once just one of them logs.
  if (!m_RefusalLogged.exchange(true)) {
    LOG(LS_ERROR) << channel << ": refused " << what << " (logged once)";
  }
}

}  // namespace qvjingle
