// The controllers and features whose state messages (13 and 14) may still reach
// the exec thread, each under a generation: a message carries the generation its
// object had when it was posted, and the exec side acts on it only while that
// generation is still live, so an object deleted (and its address reused) in the
// meantime is never touched.
//
// Calls from other threads: a caller's thread that calls into a live object (a
// controller's Start, a media feature's Play, Suspend or Resume) enters the object
// first and leaves it afterwards. While a call is inside, the exec side cannot
// retire the object: the message that would have taken it down is held back and
// posted again when the last call leaves. Entering and retiring are decided under
// one lock, so an object is either still entered or already gone for its callers.
//
// Threading: every call is safe from any thread; nothing is called out while the
// lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class QVPlayerExec;
class QVPlayerFeature;

class QVPlayerLiveSet {
 public:
  enum class Kind { kController, kMediaFeature, kHostedFeature };

  explicit QVPlayerLiveSet(const QVPlayerExec& exec) : m_Exec(exec) {}
  QVPlayerLiveSet(const QVPlayerLiveSet&) = delete;
  QVPlayerLiveSet& operator=(const QVPlayerLiveSet&) = delete;

  // The object's generation: a new one unless it is live already (then only its
  // kind changes).
  uint64_t Track(void* object, Kind kind);
  // Before the object is deleted; messages held back for it are dropped.
  void Untrack(void* object);
  // 0 when not live.
  uint64_t Generation(void* object);
  std::vector<void*> Objects(Kind kind);

  // Posts state message |id| (13 or 14: object, state, generation) to the exec
  // thread while the object is live, under |generation| when that is not 0.
  void PostState(uint32_t id, void* object, int state, uint64_t generation = 0);

  // Connects |feature|'s SignalStatus to PostState(13) for the feature's own
  // pointer, whatever address the concrete feature puts into the signal. The slot
  // tracks nothing: this set outlives every feature the player runs.
  void WatchFeatureState(QVPlayerFeature* feature);

  // A call into |object| begins on the caller's thread; false (do not call) when it
  // is not live, or not under |generation| (0: any).
  bool Enter(void* object, uint64_t generation = 0);
  // The call has returned; the last one out posts again what was held back.
  void Leave(void* object);

  // Exec side, for message |id| (with |state|) that would take |object| down. True:
  // the object was live under |generation| (0: any) and no call is inside; it is no
  // longer live, the caller takes it down, and *kind (when given) says what it was.
  // False: not live under that generation (nothing to do), or a call is inside (the
  // message comes again once it has returned).
  bool Retire(void* object, uint64_t generation, uint32_t id, int state, Kind* kind = nullptr);

 private:
  struct Held {
    uint32_t id;
    int state;
  };
  struct Entry {
    uint64_t generation;
    Kind kind;
    int calls;
    std::vector<Held> held;
  };

  const QVPlayerExec& m_Exec;
  std::mutex m_Lock;
  std::map<void*, Entry> m_Live;  // guarded by m_Lock
  uint64_t m_NextGeneration = 1;  // guarded by m_Lock
};
