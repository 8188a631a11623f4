/*
 * Maps names to factories and shared objects, with ids as a second way in: an id resolves to its
 * first name, which is then looked up like any other. Creating looks up the factory and records
 * the call in calls_ under lock_, then runs Create with neither lock held. Unregistering erases
 * the factory under lock_, then waits on calls_done_ until calls_ shows no other thread inside it.
 * calls_mutex_ is taken while lock_ is held, so lock_ must not be taken under calls_mutex_. Thread
 * objects sit apart, in one map per thread behind a pthread key.
 */
#include "core/FacilityRegistry.h"

#include <algorithm>
#include <chrono>

#include "base/Check.h"
#include "base/Logging.h"
#include "core/FacilityFactory.h"

namespace {

// How often an unregistration that waits for a running Create says so.
constexpr auto kCreateWaitLogInterval = std::chrono::seconds(5);

// Frees a map that a thread still holds when it ends.
void FreeThreadMap(void* map) {
  // Spelled out because ThreadMap is private to the class; the two types have to stay the same for
  // this cast to hold.
  delete static_cast<std::map<std::string, void*>*>(map);
}

}  // namespace

FacilityRegistry::FacilityRegistry() {
  int err = pthread_key_create(&thread_key_, &FreeThreadMap);
  QV_CHECK_MSG(err == 0, "no thread-specific key left for the facility registry");
}

FacilityRegistry::~FacilityRegistry() {
  // Deleting a pthread key runs no destructor, so the current thread's map is freed by hand first.
  delete CurrentThreadMap();
  pthread_key_delete(thread_key_);
}

void FacilityRegistry::RemoveIdEntry(std::multimap<int32_t, std::string>* ids, int32_t id,
                                     const std::string& name) {
  auto [it, end] = ids->equal_range(id);
  for (; it != end; ++it) {
    if (it->second == name) {
      // Only the matching pair goes: with 27 -> A and 27 -> B, removing A makes B the answer for
      // 27.
      ids->erase(it);
      return;
    }
  }
}

const std::string* FacilityRegistry::FirstName(const std::multimap<int32_t, std::string>& ids,
                                               int32_t id) {
  // Entries of one id keep their insertion order; the first decides.
  auto it = ids.find(id);
  return it == ids.end() ? nullptr : &it->second;
}

bool FacilityRegistry::RegisterFactory(const std::string& name, FacilityFactory* factory) {
  talk_base::CritScope cs(&lock_);
  return factories_.emplace(name, factory).second;
}

bool FacilityRegistry::RegisterFactory(int32_t id, const std::string& name,
                                       FacilityFactory* factory) {
  talk_base::CritScope cs(&lock_);
  // A refused name adds no id entry either, so the id never points to a name through a
  // registration that failed.
  if (!factories_.emplace(name, factory).second) return false;
  factory_ids_.emplace(id, name);
  return true;
}

FacilityFactory* FacilityRegistry::EraseFactoryLocked(const std::string& name) {
  auto it = factories_.find(name);
  if (it == factories_.end()) return nullptr;
  FacilityFactory* factory = it->second;
  factories_.erase(it);
  return factory;
}

void FacilityRegistry::UnregisterFactory(const std::string& name) {
  FacilityFactory* factory = nullptr;
  {
    talk_base::CritScope cs(&lock_);
    factory = EraseFactoryLocked(name);
  }
  // Waits with lock_ released: a Create running on another thread may need the registry itself,
  // and the two would deadlock if lock_ were still held.
  WaitForCreates(factory);
}

void FacilityRegistry::UnregisterFactory(int32_t id, const std::string& name) {
  FacilityFactory* factory = nullptr;
  {
    talk_base::CritScope cs(&lock_);
    factory = EraseFactoryLocked(name);
    RemoveIdEntry(&factory_ids_, id, name);
  }
  WaitForCreates(factory);
}

void FacilityRegistry::WaitForCreates(FacilityFactory* factory) {
  if (factory == nullptr) return;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(calls_mutex_);
  // A call on this thread is the caller itself (a factory unregistering from its
  // own Create): it cannot be waited for.
  auto others_run = [&] {
    return std::any_of(calls_.begin(), calls_.end(), [&](const auto& call) {
      return call.first == factory && call.second != self;
    });
  };
  while (!calls_done_.wait_for(lock, kCreateWaitLogInterval, [&] { return !others_run(); })) {
    LOG(LS_WARNING) << "UnregisterFactory: still waiting for a Create of the factory to return";
  }
}

void* FacilityRegistry::CreateFacility(const std::string& name) {
  FacilityFactory* factory = nullptr;
  const std::thread::id self = std::this_thread::get_id();
  {
    talk_base::CritScope cs(&lock_);
    auto it = factories_.find(name);
    if (it == factories_.end()) return nullptr;
    factory = it->second;
    // Counted before the registry lock is released, so an unregistration that
    // follows waits for this call.
    std::lock_guard<std::mutex> calls(calls_mutex_);
    calls_.emplace_back(factory, self);
  }
  // Ends the call's record even when Create throws.
  struct CallRecord {
    FacilityRegistry* registry;
    FacilityFactory* factory;
    std::thread::id thread;
    ~CallRecord() {
      {
        std::lock_guard<std::mutex> calls(registry->calls_mutex_);
        auto& list = registry->calls_;
        auto it = std::find(list.begin(), list.end(), std::make_pair(factory, thread));
        // A Create that re-enters the same factory on one thread leaves two equal records. They
        // are interchangeable, so each return erases just one.
        if (it != list.end()) list.erase(it);
      }
      // Wakes all, since waiters for different factories share this condition and each has to
      // check its own.
      registry->calls_done_.notify_all();
    }
  } record{this, factory, self};
  // The record's destructor runs after Create has returned, so the call counts as in progress
  // until then.
  return factory->Create(name);
}

void* FacilityRegistry::CreateFacility(int32_t id) {
  std::string name;
  {
    talk_base::CritScope cs(&lock_);
    const std::string* first = FirstName(factory_ids_, id);
    if (!first) return nullptr;
    // Copied because the pointer leads into the index, where another thread may erase the entry
    // once the lock is released. If the name is unregistered in between, the lookup by name
    // answers null.
    name = *first;
  }
  return CreateFacility(name);
}

bool FacilityRegistry::RegisterObject(const std::string& name, void* object) {
  talk_base::CritScope cs(&lock_);
  return objects_.emplace(name, object).second;
}

bool FacilityRegistry::RegisterObject(int32_t id, const std::string& name, void* object) {
  talk_base::CritScope cs(&lock_);
  if (!objects_.emplace(name, object).second) return false;
  object_ids_.emplace(id, name);
  return true;
}

bool FacilityRegistry::UnregisterObject(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  return objects_.erase(name) > 0;
}

bool FacilityRegistry::UnregisterObject(int32_t id, const std::string& name) {
  talk_base::CritScope cs(&lock_);
  bool removed = objects_.erase(name) > 0;
  RemoveIdEntry(&object_ids_, id, name);
  return removed;
}

bool FacilityRegistry::UnregisterObjectIf(int32_t id, const std::string& name,
                                          const void* object) {
  talk_base::CritScope cs(&lock_);
  auto it = objects_.find(name);
  // If the name was removed and published again with another object, the pointers differ and both
  // the new object and its id entry stay.
  if (it == objects_.end() || it->second != object) return false;
  objects_.erase(it);
  RemoveIdEntry(&object_ids_, id, name);
  return true;
}

bool FacilityRegistry::UnregisterObjectIf(const std::string& name, const void* object) {
  talk_base::CritScope cs(&lock_);
  auto it = objects_.find(name);
  if (it == objects_.end() || it->second != object) return false;
  objects_.erase(it);
  return true;
}

void* FacilityRegistry::GetObject(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second;
}

void* FacilityRegistry::GetObject(int32_t id) {
  talk_base::CritScope cs(&lock_);
  const std::string* first = FirstName(object_ids_, id);
  // Takes lock_ a second time, which works because it is recursive. Holding it across both lookups
  // keeps the name pointer valid and the two tables in step.
  return first ? GetObject(*first) : nullptr;
}

FacilityRegistry::ThreadMap* FacilityRegistry::CurrentThreadMap() const {
  return static_cast<ThreadMap*>(pthread_getspecific(thread_key_));
}

bool FacilityRegistry::SetThreadObject(const std::string& name, void* object) {
  ThreadMap* map = CurrentThreadMap();
  if (!map) {
    map = new ThreadMap();
    int err = pthread_setspecific(thread_key_, map);
    QV_CHECK_MSG(err == 0, "cannot set the thread's facility objects");
  }
  // On an existing map a taken name keeps its first object; a map just made always accepts the
  // name.
  return map->emplace(name, object).second;
}

bool FacilityRegistry::RemoveThreadObject(const std::string& name) {
  ThreadMap* map = CurrentThreadMap();
  if (!map || map->erase(name) == 0) return false;
  if (map->empty()) {
    // The slot is cleared before the delete; otherwise later calls, and FreeThreadMap at thread
    // end, would get a freed map.
    pthread_setspecific(thread_key_, nullptr);
    delete map;
  }
  return true;
}

void* FacilityRegistry::GetThreadObject(const std::string& name) {
  ThreadMap* map = CurrentThreadMap();
  if (!map) return nullptr;
  auto it = map->find(name);
  return it == map->end() ? nullptr : it->second;
}

// The pointer alone is enough: SetThreadObject fills the map it makes and RemoveThreadObject frees
// it with its last name, so no empty map is kept.
bool FacilityRegistry::HasThreadObjects() const { return CurrentThreadMap() != nullptr; }

FacilityRegistry* DefaultFacilityRegistry() {
  // A static local is initialised once even when several threads make the first call together.
  static FacilityRegistry* const registry = new FacilityRegistry();
  return registry;
}
