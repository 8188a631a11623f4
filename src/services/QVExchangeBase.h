// What message and data exchanges have in common: an id, the worker thread, the
// observer list, the complete flag and the check that keeps an exchange from
// writing to a service that is being deleted. |Service| is the kind of service the
// joints are (CommandService or DataService).
//
// Ids: one process-wide counter per kind of exchange (message and data exchanges
// count apart), starting at 1 and wrapping within 1..MaxId; 0 means "no exchange".
//
// Threading: every operation runs on the exchange manager's worker thread, except
// AddObserver and RemoveObserver, which the exchange lock guards. Observers are
// called on the worker thread, in the order they were added, with no lock held.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/CriticalSection.h"
#include "services/QVExchangeObserver.h"

class Map;

namespace talk_base {
class Thread;
}

template <class Service, unsigned MaxId>
class QVExchangeBase {
 public:
  static constexpr unsigned kMaxExchangeId = MaxId;
  // Answers true for a service that is being deleted: the exchange must not write
  // to it any more.
  using DepartureCheck = std::function<bool(Service*)>;

  QVExchangeBase() = default;
  virtual ~QVExchangeBase() = default;
  QVExchangeBase(const QVExchangeBase&) = delete;
  QVExchangeBase& operator=(const QVExchangeBase&) = delete;

  // Records the worker thread and draws a new id; true.
  virtual bool Init(talk_base::Thread* thread) {
    m_Thread = thread;
    m_Id = DrawId();
    return true;
  }
  virtual unsigned GetID() { return m_Id; }
  virtual bool AddObserver(QVExchangeObserver* observer) {
    talk_base::CritScope scope(&m_Lock);
    m_Observers.push_back(observer);
    return true;
  }
  // Removes the first equal entry.
  virtual void RemoveObserver(QVExchangeObserver* observer) {
    talk_base::CritScope scope(&m_Lock);
    auto it = std::find(m_Observers.begin(), m_Observers.end(), observer);
    if (it != m_Observers.end()) m_Observers.erase(it);
  }

  virtual unsigned GetJointCount() = 0;
  virtual bool Join(Service* service, const std::string& jointName) = 0;
  virtual bool Leave(Service* service, const std::string& jointName) = 0;
  // Leaves every joint slot that |service| holds, under the slot's own name; true
  // when it held one.
  virtual bool LeaveService(Service* service) = 0;

  void SetDepartureCheck(DepartureCheck check) { m_DepartureCheck = std::move(check); }

 protected:
  // Tells every observer, in the order they were added.
  void NotifyObservers(int event, Map* info) {
    std::vector<QVExchangeObserver*> observers;
    {
      talk_base::CritScope scope(&m_Lock);
      observers = m_Observers;
    }
    for (QVExchangeObserver* observer : observers) {
      if (observer != nullptr) observer->OnExchangeEvent(m_Id, event, info);
    }
  }
  bool IsDeparted(Service* service) const {
    return m_DepartureCheck && m_DepartureCheck(service);
  }

  talk_base::Thread* m_Thread = nullptr;
  unsigned m_Id = 0;
  bool m_Complete = false;

 private:
  static unsigned DrawId() {
    static std::atomic<unsigned> last_id{0};
    unsigned last = last_id.load();
    unsigned next;
    do {
      next = last >= MaxId ? 1 : last + 1;
    } while (!last_id.compare_exchange_weak(last, next));
    return next;
  }

  talk_base::CriticalSection m_Lock;
  std::vector<QVExchangeObserver*> m_Observers;
  DepartureCheck m_DepartureCheck;
};
