/*
 * Answers stream requests by channel type, from the pumper or from the target hub, and owns
 * neither.
 */
#include "player/VRStreamHub.h"

#include "domain/ChannelType.h"
#include "player/VRVideoPumper.h"

VRStreamHub::VRStreamHub(VRVideoPumper* pumper, QVStreamHub* target, void* owner)
    : QVStreamHub(owner), m_pPumper(pumper), m_pTarget(target) {}

VRStreamHub::~VRStreamHub() = default;

void VRStreamHub::Release() {}

QVStream* VRStreamHub::GetStream(unsigned channelType) {
  if (channelType == CT_PACE_CONTROL) return m_pPumper;
  if (m_pTarget == nullptr) return nullptr;
  // A request for 0x2000 reaches the target as 0x800, while a request for 0x800 was already
  // answered with the pumper above.
  if (channelType == CT_BITRATE) return m_pTarget->GetStream(CT_PACE_CONTROL);
  return m_pTarget->GetStream(channelType);
}

void VRStreamHub::ReturnConnectedStream(QVStream* /*stream*/) {}

void VRStreamHub::CloseAllStreams() {
  if (m_pPumper != nullptr) m_pPumper->Close();
}
