/*
 * Resets the process-wide creator state before building a creator and again at the end of the
 * scope.
 */
#include "support/lan/ScopedLanChannelCreator.h"

#include "lan/QVLanChannelCreator.h"
#include "support/lan/LanTestEnvironment.h"

namespace lantest {

ScopedLanChannelCreator::ScopedLanChannelCreator() : ScopedLanChannelCreator(LanTestOptions()) {}

ScopedLanChannelCreator::ScopedLanChannelCreator(const QVLanDomainOptions& options) {
  QVLanChannelCreator::ResetForTesting();
  auto* creator = new QVLanChannelCreator(options);
  if (!creator->StartReception(0)) {
    // The member is still null here, so after this failure Port() gives 0 and ok() false.
    delete creator;
    return;
  }
  m_pCreator = creator;
  // A failed Start keeps the pointer set and only leaves ok() false.
  m_bOk = creator->Start();
}

ScopedLanChannelCreator::~ScopedLanChannelCreator() { QVLanChannelCreator::ResetForTesting(); }

int ScopedLanChannelCreator::Port() const {
  return m_pCreator != nullptr ? m_pCreator->GetChannelPort() : 0;
}

}  // namespace lantest
