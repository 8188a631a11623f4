/*
 * Maps an object's address to a generation number, a kind, a count of calls inside and the
 * messages held back meanwhile. Enter and Leave move the count; Retire removes the entry when the
 * count is 0 and otherwise parks its message there for the last Leave to post again. Tracking an
 * address anew takes a fresh number, so a message from its earlier life no longer matches.
 */
#include "player/QVPlayerLiveSet.h"

#include "base/MessageArgs.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerExec.h"
#include "player/QVPlayerFeature.h"

uint64_t QVPlayerLiveSet::Track(void* object, Kind kind) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Live.find(object);
  if (it != m_Live.end()) {
    it->second.kind = kind;
    return it->second.generation;
  }
  // Numbers start at 1, which leaves 0 free to mean "not live" from Generation and "any" to Enter,
  // Retire and PostState.
  const uint64_t generation = m_NextGeneration++;
  m_Live[object] = Entry{generation, kind, 0, {}};
  return generation;
}

void QVPlayerLiveSet::Untrack(void* object) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Live.erase(object);
}

uint64_t QVPlayerLiveSet::Generation(void* object) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Live.find(object);
  return it == m_Live.end() ? 0 : it->second.generation;
}

std::vector<void*> QVPlayerLiveSet::Objects(Kind kind) {
  std::lock_guard<std::mutex> lock(m_Lock);
  std::vector<void*> objects;
  for (const auto& entry : m_Live) {
    if (entry.second.kind == kind) objects.push_back(entry.first);
  }
  return objects;
}

void QVPlayerLiveSet::PostState(uint32_t id, void* object, int state, uint64_t generation) {
  const uint64_t live = Generation(object);
  if (live == 0 || (generation != 0 && generation != live)) return;
  // The lock is free again here, so the object may go before the message arrives; the generation
  // sent along lets the exec side notice.
  m_Exec.Post(id, new QVPlayer::ObjectStateArgs(object, state, live));
}

void QVPlayerLiveSet::WatchFeatureState(QVPlayerFeature* feature) {
  feature->SignalStatus.connect([this, feature](void*, int state) {
    PostState(kQVPlayerMsg_FeatureState, feature, state);
  });
}

bool QVPlayerLiveSet::Enter(void* object, uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Live.find(object);
  if (it == m_Live.end() || (generation != 0 && it->second.generation != generation)) {
    return false;
  }
  ++it->second.calls;
  return true;
}

void QVPlayerLiveSet::Leave(void* object) {
  std::vector<Held> held;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Live.find(object);
    // Untracked during the call: whatever was held back went with it.
    if (it == m_Live.end() || it->second.calls == 0) return;
    if (--it->second.calls != 0) return;
    held.swap(it->second.held);
    generation = it->second.generation;
  }
  // Posted only after the lock is released, because PostState takes the same non-recursive mutex
  // again through Generation.
  for (const Held& message : held) {
    if (message.id == kQVPlayerMsg_FeatureState || message.id == kQVPlayerMsg_ControllerState) {
      PostState(message.id, object, message.state, generation);
    } else {
      m_Exec.Post(message.id);
    }
  }
}

bool QVPlayerLiveSet::Retire(void* object, uint64_t generation, uint32_t id, int state,
                             Kind* kind) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Live.find(object);
  if (it == m_Live.end() || (generation != 0 && it->second.generation != generation)) {
    return false;
  }
  if (it->second.calls > 0) {
    it->second.held.push_back(Held{id, state});
    return false;
  }
  if (kind != nullptr) *kind = it->second.kind;
  m_Live.erase(it);
  return true;
}
