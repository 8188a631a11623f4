/*
 * Hands out fan-out streams from a cache keyed by mapped channel type. GetStream fills the cache;
 * ReturnConnectedStream and the destructor take streams out under m_Mutex and delete them after
 * unlocking, because a fan-out's destructor calls back into the group.
 */
#include "lan/QVLanUnicastStreamHub.h"

#include "base/Logging.h"
#include "domain/ChannelTypeRules.h"
#include "lan/QVLanUnicastGroup.h"
#include "lan/QVLanUnicastStream.h"

QVLanUnicastStreamHub::QVLanUnicastStreamHub(QVLanUnicastGroup* group)
    : QVStreamHub(group), m_pGroup(group) {}

QVLanUnicastStreamHub::~QVLanUnicastStreamHub() {
  std::map<unsigned, QVLanUnicastStream*> cache;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    cache.swap(m_Cache);
  }
  for (auto& [type, stream] : cache) delete stream;
}

void QVLanUnicastStreamHub::Release() { m_pGroup->ReleaseStreamHub(this); }

QVStream* QVLanUnicastStreamHub::GetStream(unsigned channelType) {
  // Bit-rate reports have no channel of their own; the others map as a LAN hub's.
  const unsigned type = channelType == CT_BITRATE ? channelType : ChannelServingType(channelType);
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto cached = m_Cache.find(type);
  if (cached != m_Cache.end()) {
    LOG(LS_VERBOSE) << "GetStream: Providing cached stream";
    return cached->second;
  }
  // m_Mutex stays held while the group builds the stream, so two threads asking for one type
  // cannot make two. A null result is not cached, and the next request tries again.
  QVLanUnicastStream* fanOut = m_pGroup->MakeFanOut(type);
  if (fanOut == nullptr) return nullptr;
  m_Cache[type] = fanOut;
  return fanOut;
}

// Since 0x1000 and 0x2 share a fan-out, returning it for one type takes it from the other as well.
void QVLanUnicastStreamHub::ReturnConnectedStream(QVStream* stream) {
  QVLanUnicastStream* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Cache.begin(); it != m_Cache.end(); ++it) {
      if (it->second != stream) continue;
      LOG(LS_VERBOSE) << "ReturnConnectedStream: (" << static_cast<void*>(stream) << ")";
      LOG(LS_VERBOSE) << "ReturnConnectedStream: Returning closed stream";
      gone = it->second;
      m_Cache.erase(it);
      break;
    }
  }
  delete gone;
}

void QVLanUnicastStreamHub::CloseAllStreams() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (auto& [type, stream] : m_Cache) stream->Close();
}
