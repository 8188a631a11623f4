// The hub of a unicast group: for each channel type one fan-out stream
// (QVLanUnicastStream) over the members' streams of that type, made on first
// request and kept. 0x1000 (audio setting) is served by the fan-out of 0x2 and
// 0x800 (pace words) by that of 0x80.
//
// Ownership: the hub owns its fan-outs; the group owns the hub (Release hands it
// to the group's ReleaseStreamHub, which deletes it) and the members' hubs.
//
// Threading: calls may come from any thread; the cache has a mutex of its own.
#pragma once

#include <map>
#include <mutex>

#include "base/Sigslot.h"
#include "domain/QVStreamHub.h"

class QVLanUnicastGroup;
class QVLanUnicastStream;

class QVLanUnicastStreamHub : public QVStreamHub, public sigslot::has_slots<> {
 public:
  explicit QVLanUnicastStreamHub(QVLanUnicastGroup* group);
  // Deletes the fan-outs.
  ~QVLanUnicastStreamHub() override;

  // The group's ReleaseStreamHub: the hub is deleted.
  void Release() override;
  // The cached fan-out of the mapped type, else a new one over every member hub's
  // stream of that type (in member order); null when no member has one.
  QVStream* GetStream(unsigned channelType) override;
  // Deletes a cached fan-out and forgets it; any other stream is left alone.
  void ReturnConnectedStream(QVStream* stream) override;
  // Closes every cached fan-out.
  void CloseAllStreams() override;

 private:
  QVLanUnicastGroup* const m_pGroup;
  std::mutex m_Mutex;
  std::map<unsigned, QVLanUnicastStream*> m_Cache;  // guarded by m_Mutex
};
