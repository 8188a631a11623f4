#include "domain/ProxyStreamHub.h"

ProxyStreamHub::ProxyStreamHub(QVStreamHub* target, void* owner)
    : QVStreamHub(owner), m_pTarget(target) {
  if (m_pTarget != nullptr) {
    m_AliveRelay = m_pTarget->SignalOverAliveResponeDelayThreshold.connect(
        [this](bool over) { SignalOverAliveResponeDelayThreshold(over); });
  }
}

ProxyStreamHub::~ProxyStreamHub() { m_AliveRelay.disconnect(); }

void ProxyStreamHub::Release() {}

QVStream* ProxyStreamHub::GetStream(unsigned channelType) {
  return m_pTarget != nullptr ? m_pTarget->GetStream(channelType) : nullptr;
}

void ProxyStreamHub::ReturnConnectedStream(QVStream* /*stream*/) {}

void ProxyStreamHub::CloseAllStreams() {
  if (m_pTarget != nullptr) m_pTarget->CloseAllStreams();
}
