#include "jingle/MediaChannel.h"

namespace qvjingle {

MediaChannel::~MediaChannel() = default;

void MediaChannel::SetInterface(NetworkInterface* network_interface) {
  std::lock_guard<std::mutex> lock(m_InterfaceLock);
  m_pInterface = network_interface;
}

int MediaChannel::SendPacketToNetwork(const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_InterfaceLock);
  return m_pInterface ? m_pInterface->SendPacket(data, length) : -1;
}

}  // namespace qvjingle
