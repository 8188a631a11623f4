// A service bound to a playback controller (SetServiceProvider), with the
// controller's uses of it counted. The player deletes a service as soon as the
// controller has let go of it, so letting go waits (bounded) until the uses that
// began before have ended, as the data service's unbinding waits for its handlers.
// A use holds the service it began with, also after the binding has changed.
//
// Threading: every call is safe from any thread. Uses on the thread that waits are
// not waited for (they cannot end meanwhile). Exchange and WaitEarlierUses are
// called by one binder at a time (the player's set-up and unbinding).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Logging.h"

template <class Service>
class ServiceBinding {
 public:
  // How long letting go waits for a use by default: longer than the command
  // layer's handler wait (10 s), which a use may spend releasing its executor.
  static constexpr int kDefaultWaitMs = 15000;

  enum TakeTag { kTake };

  // One use: the service bound when it began (may be null) stays with it until it
  // ends, and WaitEarlierUses waits for it.
  class Use {
   public:
    explicit Use(ServiceBinding& binding) : m_Binding(binding) {
      m_Ticket = binding.Enter(false, &m_Service);
    }
    // Empties the binding and keeps what was bound (a controller's end).
    Use(ServiceBinding& binding, TakeTag) : m_Binding(binding) {
      m_Ticket = binding.Enter(true, &m_Service);
    }
    ~Use() { m_Binding.Leave(m_Ticket); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Service* get() const { return m_Service; }
    Service* operator->() const { return m_Service; }
    explicit operator bool() const { return m_Service != nullptr; }

   private:
    ServiceBinding& m_Binding;
    Service* m_Service = nullptr;
    uint64_t m_Ticket = 0;
  };

  // |what| names the service in log lines ("command service").
  explicit ServiceBinding(const char* what) : m_What(what) {}
  ServiceBinding(const ServiceBinding&) = delete;
  ServiceBinding& operator=(const ServiceBinding&) = delete;

  // The bound service, for a caller that does not use it (an answer, a
  // comparison).
  Service* Peek() const { return m_Service.load(); }

  // Binds |service| and returns the previous one. Uses that began before are
  // waited for by WaitEarlierUses.
  Service* Exchange(Service* service) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Epoch;
    return m_Service.exchange(service);
  }

  // Waits until no use that began before the last Exchange (or a use that took the
  // service) runs on another thread; at most |waitMs|. True when none runs; false
  // (logged) when one still runs at the bound: the caller goes on without it.
  bool WaitEarlierUses(int waitMs = kDefaultWaitMs) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const uint64_t epoch = m_Epoch;
    const std::thread::id self = std::this_thread::get_id();
    const auto earlierElsewhere = [&] {
      return std::any_of(m_Uses.begin(), m_Uses.end(), [&](const Entry& entry) {
        return entry.epoch < epoch && entry.thread != self;
      });
    };
    if (!earlierElsewhere()) return true;
    LOG(LS_INFO) << "SetServiceProvider: waits for a use of the " << m_What << " to end";
    if (m_Ended.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                         [&] { return !earlierElsewhere(); })) {
      return true;
    }
    LOG(LS_ERROR) << "SetServiceProvider: a use of the " << m_What << " still runs after "
                  << waitMs << " ms; the service is let go of regardless";
    return false;
  }

 private:
  struct Entry {
    uint64_t ticket;
    uint64_t epoch;
    std::thread::id thread;
  };

  uint64_t Enter(bool take, Service** service) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint64_t ticket = ++m_NextTicket;
    // A take ends the epoch: a later let-go waits for it as for any earlier use.
    if (take) {
      *service = m_Service.exchange(nullptr);
      m_Uses.push_back(Entry{ticket, m_Epoch++, std::this_thread::get_id()});
    } else {
      *service = m_Service.load();
      m_Uses.push_back(Entry{ticket, m_Epoch, std::this_thread::get_id()});
    }
    return ticket;
  }

  void Leave(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = std::find_if(m_Uses.begin(), m_Uses.end(),
                           [ticket](const Entry& entry) { return entry.ticket == ticket; });
    if (it != m_Uses.end()) m_Uses.erase(it);
    m_Ended.notify_all();
  }

  const char* const m_What;
  std::atomic<Service*> m_Service{nullptr};  // written under m_Mutex
  std::mutex m_Mutex;
  std::condition_variable m_Ended;
  uint64_t m_Epoch = 0;               // guarded by m_Mutex
  uint64_t m_NextTicket = 0;          // guarded by m_Mutex
  std::vector<Entry> m_Uses;          // guarded by m_Mutex
};
