/*
 * Forwards each call to the wrapped group and tolerates a null one.
 */
#include "player/QVLiveDomainGroupApple.h"

#include "domain/QVLiveDomainGroup.h"

QVLiveDomainGroupApple::QVLiveDomainGroupApple(QVLiveDomainGroup* group)
    : m_pLiveDomainGroup(group) {}

bool QVLiveDomainGroupApple::AddMember(const BelongingsRecord& record) {
  // The null test comes first, so false means either that there is no group or that the group
  // itself answered false; the caller cannot tell which.
  return m_pLiveDomainGroup != nullptr && m_pLiveDomainGroup->AddMember(record);
}

void QVLiveDomainGroupApple::RemoveMember(const BelongingsRecord& record) {
  if (m_pLiveDomainGroup != nullptr) m_pLiveDomainGroup->RemoveMember(record);
}

bool QVLiveDomainGroupApple::GetCommonProperties(BelongingsRecord& record) {
  return m_pLiveDomainGroup != nullptr && m_pLiveDomainGroup->GetCommonProperties(record);
}

bool QVLiveDomainGroupApple::SetCommonProperties(const BelongingsRecord& record) {
  return m_pLiveDomainGroup != nullptr && m_pLiveDomainGroup->SetCommonProperties(record);
}
