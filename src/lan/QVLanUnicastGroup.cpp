/*
 * Connects to several receivers, keeps each one's connections in a member entry keyed by address,
 * and presents them to the caller as single fan-out streams and hubs. Connecting follows one
 * pattern: copy the records under m_Mutex, connect without it, then lock again and look each
 * member up anew, since it may have been removed meanwhile. Streams replaced or left without a
 * member are collected and deleted after the lock is released. Before a member's streams are
 * deleted, its key is taken out of the registered fan-outs, so none of them keeps a pointer to a
 * deleted stream.
 */
#include "lan/QVLanUnicastGroup.h"

#include <sys/socket.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "domain/ChannelType.h"
#include "lan/LanChannelOrder.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanStreamHub.h"
#include "lan/QVLanUnicastStream.h"
#include "lan/QVLanUnicastStreamHub.h"

QVLanUnicastGroup::QVLanUnicastGroup(QVLiveDomain* domain, const QVLanDomainOptions& options)
    : QVLiveDomainGroup(domain), m_Options(options) {
  m_Common.m_bValid = true;
  m_Common.DomainHandle = domain;
}

// The order matters: unicast hubs go first, then the remaining fan-outs are detached, and only
// then are the member streams they referred to deleted. The hubs are swapped out and deleted
// without the lock because their departing fan-outs call RemoveFanOut, which takes the same
// non-recursive mutex.
QVLanUnicastGroup::~QVLanUnicastGroup() {
  std::set<QVLanUnicastStreamHub*> hubs;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    hubs.swap(m_Hubs);
  }
  // Their fan-outs leave the registry as they go.
  for (QVLanUnicastStreamHub* hub : hubs) delete hub;
  std::map<std::string, Member> members;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (QVLanUnicastStream* fanOut : m_FanOuts) fanOut->DetachGroup();
    m_FanOuts.clear();
    members.swap(m_Members);
  }
  for (auto& [key, member] : members) {
    delete member.hub;
    delete member.auth;
  }
}

bool QVLanUnicastGroup::AddMember(const BelongingsRecord& record) {
  if (!record.m_bValid || record.DomainHandle != m_Domain) return false;
  std::lock_guard<std::mutex> lock(m_Mutex);
  // The address string alone is the key, so a second record with the same address but another port
  // is refused.
  if (m_Members.count(record.m_Address) != 0) return false;
  m_Members[record.m_Address].record = record;
  return true;
}

bool QVLanUnicastGroup::RemoveMember(const BelongingsRecord& record) {
  Member gone;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Members.find(record.m_Address);
    if (it == m_Members.end()) return false;
    // Waits for a fan-out call in progress, so the streams are free to go.
    RemoveFromFanOuts(record.m_Address);
    // The pointers are copied out so that the deletes can run after the lock is released.
    gone = it->second;
    m_Members.erase(it);
  }
  delete gone.hub;
  delete gone.auth;
  return true;
}

// The caller must already hold m_Mutex, as the set is walked without locking here. The fan-outs'
// own locks are therefore taken after the group's.
void QVLanUnicastGroup::RemoveFromFanOuts(const std::string& key) {
  for (QVLanUnicastStream* fanOut : m_FanOuts) fanOut->RemoveMember(key);
}

bool QVLanUnicastGroup::GetCommonProperties(BelongingsRecord& out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  out = m_Common;
  return true;
}

bool QVLanUnicastGroup::SetCommonProperties(const BelongingsRecord& record) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (record.m_WantedFeature != 0) m_Common.m_WantedFeature = record.m_WantedFeature;
  return true;
}

// Connects to the record's own port, which must lie in 1 to 65535, and returns a stream the caller
// owns. Null stands for a bad address or port, a missing socket or a failed connect.
QVLanStream* QVLanUnicastGroup::ConnectMember(const BelongingsRecord& record) {
  uint32_t ip = 0;
  if (!talk_base::SocketAddress::StringToIP(record.m_Address, &ip) || ip == 0 ||
      record.m_Port <= 0 || record.m_Port > 0xFFFF) {
    return nullptr;
  }
  QVAsyncSocket* socket = DefaultSocketManager()->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) return nullptr;
  // Held by unique_ptr so that the early return after a failed connect deletes the stream; release
  // hands it over on success.
  std::unique_ptr<QVLanStream> stream(new QVLanStream(socket, m_Options.stream));
  // Turns off Nagle's algorithm, so small writes aren't held back to be merged.
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  int error = 0;
  if (stream->Connect(talk_base::SocketAddress(ip, record.m_Port), &error, 0, 0) !=
      QVLanStream::kConnected) {
    return nullptr;
  }
  return stream.release();
}

QVStream* QVLanUnicastGroup::GetPeerAuthChannel() {
  std::vector<BelongingsRecord> records;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& [key, member] : m_Members) records.push_back(member.record);
  }
  std::vector<QVLanUnicastStream::Member> connected;
  std::vector<std::pair<std::string, QVLanStream*>> streams;
  for (const BelongingsRecord& record : records) {
    QVLanStream* stream = ConnectMember(record);
    if (stream == nullptr) LOG(LS_INFO) << "GetPeerAuthChannel: Connect fail";
    // Failed connects are stored as null too, so the locked pass below can mark those members as
    // failed.
    streams.emplace_back(record.m_Address, stream);
  }
  std::vector<QVLanStream*> orphans;
  QVLanUnicastStream* fanOut = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& [key, stream] : streams) {
      auto it = m_Members.find(key);
      if (it == m_Members.end()) {
        // May be null when the connect failed as well; deleting null does nothing.
        orphans.push_back(stream);  // removed meanwhile
        continue;
      }
      Member& member = it->second;
      if (member.auth != nullptr) {
        // A former authentication stream leaves the fan-outs before it goes.
        RemoveFromFanOuts(key);
        orphans.push_back(member.auth);
      }
      member.auth = stream;
      if (stream == nullptr) {
        member.failed = true;
      } else {
        connected.push_back(QVLanUnicastStream::Member{key, stream});
      }
    }
    if (!connected.empty()) {
      // Registered under the same lock: no member goes before its fan-out knows.
      fanOut = new QVLanUnicastStream(this, connected);
      m_FanOuts.insert(fanOut);
    }
  }
  for (QVLanStream* stream : orphans) delete stream;
  return fanOut;
}

QVLanStreamHub* QVLanUnicastGroup::SetupChannelsForEach(const BelongingsRecord& record,
                                                        unsigned mask, unsigned* opened) {
  *opened = 0;
  uint32_t ip = 0;
  // Both derived ports must fit, so the highest base port accepted is 65533, whose audio port is
  // 65535. A base port of 8000 gives 8001 for video and the other types, and 8002 for audio.
  if (!talk_base::SocketAddress::StringToIP(record.m_Address, &ip) || ip == 0 ||
      record.m_Port <= 0 || record.m_Port + 2 > 0xFFFF) {
    return nullptr;
  }
  const talk_base::SocketAddress videoAddress(ip, record.m_Port + 1);
  const talk_base::SocketAddress audioAddress(ip, record.m_Port + 2);
  std::unique_ptr<QVLanStreamHub> hub(
      new QVLanStreamHub(static_cast<QVLiveDomainGroup*>(this), m_Options));
  bool failed = false;
  // Called back by LanOpenChannelsInOrder for the channels of the mask. The failed flag outlives
  // the single call, so later calls return at once without requesting another stream.
  auto open = [&](QVStream::OperationMode, unsigned type, unsigned, bool logged) {
    // The group stops at its first failure.
    if (failed) return false;
    if (logged) LOG(LS_INFO) << "Request stream - type : " << type;
    if (hub->RequestStream(type, type == CT_AUDIO ? audioAddress : videoAddress) != nullptr) {
      return true;
    }
    LOG(LS_ERROR) << "SetupChannelsForEach: RequestConnectedStream with error:" << -1;
    failed = true;
    return false;
  };
  unsigned got = 0;
  const int status = LanOpenChannelsInOrder(mask, &got, open);
  // Either sign of failure discards the whole hub: the unique_ptr deletes it along with the
  // streams that did open, and the caller's count stays 0.
  if (status < 0 || failed) return nullptr;
  *opened = got;
  return hub.release();
}

QVStreamHub* QVLanUnicastGroup::SetupChannels(unsigned mask, unsigned* openedMask) {
  std::vector<BelongingsRecord> records;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& [key, member] : m_Members) {
      // Members marked failed by an earlier authentication or set-up are left out here, so no
      // connect is tried for them.
      if (!member.failed) records.push_back(member.record);
    }
  }
  unsigned opened = 0;
  bool any = false;
  std::vector<QVLanStreamHub*> orphans;
  for (const BelongingsRecord& record : records) {
    QVLanStreamHub* hub = SetupChannelsForEach(record, mask, &opened);
    // Taken only after SetupChannelsForEach has returned, so other calls on the group aren't
    // blocked while this member connects.
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Members.find(record.m_Address);
    if (it == m_Members.end()) {
      orphans.push_back(hub);  // removed meanwhile
      continue;
    }
    if (it->second.hub != nullptr) {
      // The member's former channels leave every fan-out before they go.
      RemoveFromFanOuts(record.m_Address);
      orphans.push_back(it->second.hub);
    }
    it->second.hub = hub;
    if (hub == nullptr) {
      it->second.failed = true;
    } else {
      any = true;
    }
  }
  for (QVLanStreamHub* hub : orphans) delete hub;
  if (openedMask != nullptr) *openedMask = opened;
  // The new hubs already belong to their members at this point; the unicast hub made below holds
  // no list of them and reaches them through the group.
  if (!any) return nullptr;
  auto* hub = new QVLanUnicastStreamHub(this);
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Hubs.insert(hub);
  return hub;
}

void QVLanUnicastGroup::ReleaseStreamHub(QVStreamHub* hub) {
  auto* unicast = dynamic_cast<QVLanUnicastStreamHub*>(hub);
  if (unicast == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Erasing under the lock decides who deletes: if two threads release the same hub, only the
    // one that removed the entry goes on. The delete itself runs unlocked, because the hub's
    // fan-outs call back into RemoveFanOut.
    if (m_Hubs.erase(unicast) == 0) return;
  }
  delete unicast;
}

QVLanUnicastStream* QVLanUnicastGroup::MakeFanOut(unsigned type) {
  // Under the lock, so that no member goes between the look-up and the registration.
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::vector<QVLanUnicastStream::Member> streams;
  for (const auto& [key, member] : m_Members) {
    if (member.hub == nullptr || member.failed) continue;
    if (QVStream* stream = member.hub->GetStream(type)) {
      streams.push_back(QVLanUnicastStream::Member{key, stream});
    }
  }
  if (streams.empty()) return nullptr;
  auto* fanOut = new QVLanUnicastStream(this, streams);
  m_FanOuts.insert(fanOut);
  return fanOut;
}

std::map<std::string, bool> QVLanUnicastGroup::MemberStates() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::map<std::string, bool> states;
  for (const auto& [key, member] : m_Members) states[key] = member.failed;
  return states;
}

// Must not be called with m_Mutex held, since it locks it itself. A stream no longer registered is
// simply ignored.
void QVLanUnicastGroup::RemoveFanOut(QVLanUnicastStream* stream) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_FanOuts.erase(stream);
}
