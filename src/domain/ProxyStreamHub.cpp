/*
 * Wraps a borrowed hub: requests go through to the target, calls that would give something up stop
 * here, and the target's delay signal is re-emitted as the proxy's own.
 */
#include "domain/ProxyStreamHub.h"

#include <mutex>

namespace {

// Runs |fn| under |lock| when there is one.
template <typename Fn>
void ProxyHubUnderLock(std::recursive_mutex* lock, Fn fn) {
  // Without a lock the function still runs, merely unguarded.
  if (lock == nullptr) {
    fn();
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(*lock);
  fn();
}

}  // namespace

ProxyStreamHub::ProxyStreamHub(QVStreamHub* target, void* owner)
    : QVStreamHub(owner), m_pTarget(target) {
  if (m_pTarget == nullptr) return;
  ProxyHubUnderLock(m_pTarget->GetSignalLock(), [this] {
    m_Relay = m_pTarget->SignalOverAliveResponeDelayThreshold.connect(
        sigc::mem_fun(*this, &ProxyStreamHub::OnTargetDelay));
  });
}

ProxyStreamHub::~ProxyStreamHub() {
  if (m_pTarget == nullptr) return;
  // The relay must be cut before the proxy's memory goes, or the target would call a dead object.
  // The lock is recursive, so a thread already holding it can destroy the proxy.
  ProxyHubUnderLock(m_pTarget->GetSignalLock(), [this] { m_Relay.disconnect(); });
}

void ProxyStreamHub::Release() {}

QVStream* ProxyStreamHub::GetStream(unsigned channelType) {
  return m_pTarget != nullptr ? m_pTarget->GetStream(channelType) : nullptr;
}

void ProxyStreamHub::ReturnConnectedStream(QVStream* /*stream*/) {}

void ProxyStreamHub::CloseAllStreams() {
  if (m_pTarget != nullptr) m_pTarget->CloseAllStreams();
}

std::recursive_mutex* ProxyStreamHub::GetSignalLock() {
  return m_pTarget != nullptr ? m_pTarget->GetSignalLock() : nullptr;
}

void ProxyStreamHub::OnTargetDelay(bool over) { SignalOverAliveResponeDelayThreshold(over); }
