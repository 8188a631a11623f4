// A data exchange: joins the data services of connections of this process so that
// packets one joint's peer addresses to the exchange are relayed to another joint.
//
// Ids: drawn from one process-wide counter of data exchanges (message exchanges
// count apart), starting at 1 and wrapping within 1..65535, since an id travels as
// 16 bits and 0 means "no exchange".
//
// Threading: every operation runs on the exchange manager's worker thread, except
// AddObserver and RemoveObserver, which the exchange lock guards. Observers are
// called on the worker thread, in the order they were added, with no lock held.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/CriticalSection.h"

class DataService;
class Map;
class QVExchangeObserver;

namespace talk_base {
class Thread;
}

class QVDataExchange {
 public:
  static constexpr unsigned kMaxExchangeId = 0xFFFF;
  // Answers true for a service that is being deleted: the exchange must not write
  // to it any more.
  using DepartureCheck = std::function<bool(DataService*)>;

  QVDataExchange();
  virtual ~QVDataExchange();
  QVDataExchange(const QVDataExchange&) = delete;
  QVDataExchange& operator=(const QVDataExchange&) = delete;

  // Records the worker thread and draws a new id; true.
  virtual bool Init(talk_base::Thread* thread);
  virtual unsigned GetID();
  virtual bool AddObserver(QVExchangeObserver* observer);
  // Removes the first equal entry.
  virtual void RemoveObserver(QVExchangeObserver* observer);
  virtual bool IsReady();

  virtual unsigned GetJointCount() = 0;
  virtual bool Join(DataService* service, const std::string& jointName) = 0;
  virtual bool Leave(DataService* service, const std::string& jointName) = 0;
  virtual bool Deliver(DataService* from, unsigned destinationTicket, const unsigned char* data,
                       unsigned length) = 0;
  // Leaves every joint slot that |service| holds, under the slot's own name; true
  // when it held one.
  virtual bool LeaveService(DataService* service) = 0;

  void SetDepartureCheck(DepartureCheck check) { m_DepartureCheck = std::move(check); }

 protected:
  // Tells every observer, in the order they were added.
  void NotifyObservers(int event, Map* info);
  bool IsDeparted(DataService* service) const {
    return m_DepartureCheck && m_DepartureCheck(service);
  }

  talk_base::Thread* m_Thread = nullptr;
  unsigned m_Id = 0;
  bool m_Ready = false;

 private:
  talk_base::CriticalSection m_Lock;
  std::vector<QVExchangeObserver*> m_Observers;
  DepartureCheck m_DepartureCheck;
};
