// The process-wide directory through which components are created by facility name
// or id, and through which running components publish themselves: shared named
// objects (visible to every thread) and per-thread named objects (visible only to
// the thread that set them). The registry owns neither factories nor objects.
//
// Threading: every call is safe from any thread. One recursive lock guards the
// factories, the shared objects and both id indexes; a factory's Create runs
// without the lock held, so it may use the registry itself, and the factory is kept
// alive for the call: UnregisterFactory returns only once no Create of that factory
// runs on another thread (a static factory is destroyed right after it
// unregisters). Thread objects take no lock: each thread reaches only its own map.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/CriticalSection.h"

class FacilityFactory;

class FacilityRegistry {
 public:
  FacilityRegistry();
  // Maps of threads other than the destroying one that are still set are freed
  // only when those threads end.
  ~FacilityRegistry();
  FacilityRegistry(const FacilityRegistry&) = delete;
  FacilityRegistry& operator=(const FacilityRegistry&) = delete;

  // Records |factory| under |name|. A taken name returns false and the first
  // registration stays. With an id, also appends (id, name) to the factory ids;
  // several names may share an id, the first registered answers for it.
  bool RegisterFactory(const std::string& name, FacilityFactory* factory);
  bool RegisterFactory(int32_t id, const std::string& name, FacilityFactory* factory);
  // Removes the name's factory, if any; with an id, then the first (id, name)
  // entry of the factory ids. Then waits until no call of that factory's Create
  // runs on another thread; the wait has no limit (a Create that never returns is
  // the factory's fault) and is logged every few seconds.
  void UnregisterFactory(const std::string& name);
  void UnregisterFactory(int32_t id, const std::string& name);

  // A new object from the factory of |name| (or of the first name registered under
  // |id|), owned by the caller; null when nothing is registered or the factory
  // declines the name.
  void* CreateFacility(const std::string& name);
  void* CreateFacility(int32_t id);

  // Publishes |object| under |name|; false when the name is taken. With an id,
  // also appends (id, name) to the shared object ids.
  bool RegisterObject(const std::string& name, void* object);
  bool RegisterObject(int32_t id, const std::string& name, void* object);
  // Removes the name's object; true when there was one. With an id, then removes
  // the first (id, name) entry of the shared object ids.
  bool UnregisterObject(const std::string& name);
  bool UnregisterObject(int32_t id, const std::string& name);
  // As UnregisterObject(id, name), but only while |object| is what the name holds,
  // in one step: a publisher never removes an entry someone else has taken since.
  bool UnregisterObjectIf(int32_t id, const std::string& name, const void* object);
  // The same for an object published without an id.
  bool UnregisterObjectIf(const std::string& name, const void* object);
  // The object published under |name| (or under the first name registered under
  // |id|), or null.
  void* GetObject(const std::string& name);
  void* GetObject(int32_t id);

  // Thread objects of the calling thread. SetThreadObject creates the thread's map
  // on first use and returns false when the name is taken in it.
  bool SetThreadObject(const std::string& name, void* object);
  // False when the thread has no such name; removing the last name frees the
  // thread's map. A publisher removes its thread objects before its thread ends
  // (a map still set when a thread ends is freed then).
  bool RemoveThreadObject(const std::string& name);
  void* GetThreadObject(const std::string& name);
  // Whether the calling thread currently holds a map of thread objects.
  bool HasThreadObjects() const;

 private:
  using ThreadMap = std::map<std::string, void*>;

  static void RemoveIdEntry(std::multimap<int32_t, std::string>* ids, int32_t id,
                            const std::string& name);
  static const std::string* FirstName(const std::multimap<int32_t, std::string>& ids,
                                      int32_t id);
  ThreadMap* CurrentThreadMap() const;
  // Removes the name's factory (lock_ held); the factory that was removed, or null.
  FacilityFactory* EraseFactoryLocked(const std::string& name);
  // Waits until no Create of |factory| runs on another thread (lock_ not held).
  void WaitForCreates(FacilityFactory* factory);

  mutable talk_base::CriticalSection lock_;
  std::map<std::string, FacilityFactory*> factories_;       // guarded by lock_
  std::multimap<int32_t, std::string> factory_ids_;         // guarded by lock_
  std::map<std::string, void*> objects_;                    // guarded by lock_
  std::multimap<int32_t, std::string> object_ids_;          // guarded by lock_
  // The Create calls in progress: the factory and the calling thread of each.
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  std::vector<std::pair<FacilityFactory*, std::thread::id>> calls_;  // guarded by calls_mutex_
  pthread_key_t thread_key_;
};

// The process-wide registry, created on the first call (factories call it from
// their static constructors, so it exists before the first registers) and never
// destroyed, so factories may unregister from static destructors in any order.
FacilityRegistry* DefaultFacilityRegistry();
