// The user interface's handle on a domain group: members, common properties and
// the wrapped group.
//
// Ownership: the group is not owned (whoever created it owns it).
//
// Threading: the caller's thread, as the group's own calls.
#pragma once

class BelongingsRecord;
class QVLiveDomainGroup;

class QVLiveDomainGroupApple {
 public:
  explicit QVLiveDomainGroupApple(QVLiveDomainGroup* group);

  bool AddMember(const BelongingsRecord& record);
  void RemoveMember(const BelongingsRecord& record);
  bool GetCommonProperties(BelongingsRecord& record);
  bool SetCommonProperties(const BelongingsRecord& record);
  QVLiveDomainGroup* GetLiveDomainGroup() const { return m_pLiveDomainGroup; }

  QVLiveDomainGroup* m_pLiveDomainGroup;
};
