// Several receivers of the LAN domain treated as one peer ("QV_LanDomain_Group_Unicast"):
// one authentication stream and one stream hub whose streams reach every member,
// each over its own plain TCP connections (the member's reception port P, P + 1
// for every type but audio, P + 2 for audio).
//
// Members: a member whose authentication connection or channel set-up fails is
// marked failed and skipped by later set-ups; the group works on with the others.
// RemoveMember first takes the member's streams out of every fan-out, then deletes
// its hub and authentication stream.
//
// Ownership: the caller (of QVLanDomain::CreateGroup) owns the group and the
// stream of GetPeerAuthChannel; the group owns the members' hubs and
// authentication streams and the unicast hubs (deleted by ReleaseStreamHub or with
// the group). The group outlives the fan-outs its caller holds.
//
// Threading: calls may come from any thread; the members and the fan-out list are
// guarded by the group's mutex, which is taken before a fan-out's and never held
// while connecting.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomainGroup.h"
#include "lan/QVLanDomainOptions.h"

class QVLanStream;
class QVLanStreamHub;
class QVLanUnicastStream;
class QVLanUnicastStreamHub;

// The group name of QVLanDomain::CreateGroup.
inline constexpr char kQVLanUnicastGroupName[] = "QV_LanDomain_Group_Unicast";

class QVLanUnicastGroup : public QVLiveDomainGroup {
 public:
  QVLanUnicastGroup(QVLiveDomain* domain, const QVLanDomainOptions& options);
  // Deletes the unicast hubs, detaches the caller's fan-outs, then deletes every
  // member's hub and authentication stream.
  ~QVLanUnicastGroup() override;

  bool Init() override { return true; }
  // Connects every member (failed ones too) within the streams' connect wait; one
  // fan-out over the connected ones, owned by the caller; null when none connects.
  QVStream* GetPeerAuthChannel() override;
  // Sets up the channels of every member not failed; a new unicast hub over them,
  // null when none succeeds. *openedMask: what the last member tried opened (0
  // when it failed).
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override;
  // Deletes a unicast hub of this group; any other hub is left alone.
  void ReleaseStreamHub(QVStreamHub* hub) override;
  // A valid record of the group's domain whose address is not a member yet.
  bool AddMember(const BelongingsRecord& record) override;
  bool RemoveMember(const BelongingsRecord& record) override;
  bool GetCommonProperties(BelongingsRecord& out) override;
  // Takes the record's wanted feature when it is not 0. True.
  bool SetCommonProperties(const BelongingsRecord& record) override;

  // A new registered fan-out over the live members' hub streams of |type| (in
  // member order), owned by the caller; null when no member has one.
  QVLanUnicastStream* MakeFanOut(unsigned type);
  // Members and whether they failed (tests, logs).
  std::map<std::string, bool> MemberStates();

  // A fan-out that goes (its destructor).
  void RemoveFanOut(QVLanUnicastStream* stream);

 private:
  struct Member {
    BelongingsRecord record;
    QVLanStreamHub* hub = nullptr;  // owned
    QVLanStream* auth = nullptr;    // owned
    bool failed = false;
  };

  QVLanStream* ConnectMember(const BelongingsRecord& record);
  QVLanStreamHub* SetupChannelsForEach(const BelongingsRecord& record, unsigned mask,
                                       unsigned* opened);
  // Takes |key|'s streams out of every fan-out. Under m_Mutex.
  void RemoveFromFanOuts(const std::string& key);

  const QVLanDomainOptions m_Options;
  std::mutex m_Mutex;
  std::map<std::string, Member> m_Members;           // guarded by m_Mutex
  BelongingsRecord m_Common;                         // guarded by m_Mutex
  std::set<QVLanUnicastStream*> m_FanOuts;           // guarded by m_Mutex
  std::set<QVLanUnicastStreamHub*> m_Hubs;           // guarded by m_Mutex
};
