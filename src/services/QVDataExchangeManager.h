// The process-wide relay of data packets between connections that joined one data
// exchange. The conference host creates it and gives it the worker thread that it
// shares with the message-exchange manager; every exchange operation and every
// observer call runs on that thread.
//
// Calls:
// - CreateExchange, JoinExchange and LeaveExchange post their operation and wait
//   until the worker has run it, at most the operation time-out (10 s by default).
//   On time-out they answer 0 / false; a create or join that has not begun by then
//   is dropped when the worker reaches it, a leave still runs then (with the
//   caller's observer taken off first, so it hears nothing after the time-out). The
//   waiter and the worker share the operation's result and event, so a late worker
//   never writes into a returned caller's frame. Called on the worker thread they
//   run at once.
// - Deliver copies the payload and posts it; it answers false when the packet was
//   dropped: no worker thread, or kMaxPendingDeliveries packets already wait (the
//   newest is dropped: a relay that falls behind loses packets, it does not grow
//   without bound).
// - ForgetService: called by a data service that is being deleted. From then on no
//   exchange writes to it; it leaves every exchange when the worker gets there.
// Without a worker thread, every operation is refused (0 / false, nothing posted).
//
// Ownership: owns its exchanges. GetDataExchangeManager answers the live manager,
// null when none exists.
//
// Threading: the public calls may come from any thread (create, join and leave not
// from a thread that the worker waits for). The exchange map is touched only on
// the worker thread. SetThread comes before the first operation; the manager is
// deleted after its worker thread has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/MessageHandler.h"

class DataService;
class QVDataExchange;
class QVExchangeObserver;

namespace talk_base {
class Thread;
}

class QVDataExchangeManager : public talk_base::MessageHandler {
 public:
  enum MessageId : uint32_t {
    kMsgDeliver = 1,
    kMsgCreate = 2,
    kMsgJoin = 3,
    kMsgLeave = 4,
    kMsgForgetService = 5,
  };
  static constexpr int kDefaultOperationTimeoutMs = 10000;
  static constexpr int kMaxPendingDeliveries = 256;
  // The only kind: two joints.
  static constexpr unsigned kKindOne2One = 0;

  QVDataExchangeManager();
  ~QVDataExchangeManager() override;

  void OnMessage(talk_base::Message* msg) override;
  void SetThread(talk_base::Thread* thread);
  bool Start();
  void Stop();
  // The new exchange's id with |service| joined as |jointName|; 0 on failure.
  unsigned CreateExchange(unsigned kind, DataService* service, const std::string& jointName,
                          QVExchangeObserver* observer);
  bool JoinExchange(unsigned id, DataService* service, const std::string& jointName,
                    QVExchangeObserver* observer);
  void LeaveExchange(unsigned id, DataService* service, const std::string& jointName,
                     QVExchangeObserver* observer);
  bool Deliver(DataService* from, unsigned exchangeId, unsigned destinationTicket,
               const unsigned char* data, unsigned length);
  void ForgetService(DataService* service);

  // The bound of create, join and leave (tests shorten it).
  void SetOperationTimeout(int milliseconds) { m_OperationTimeoutMs = milliseconds; }
  // Whether an exchange of that id exists; worker thread only (tests ask through a
  // posted task).
  bool HasExchange(unsigned id) const { return m_Exchanges.count(id) != 0; }

 private:
  struct Operation;
  struct Request;

  // Posts |request| and waits for its result within the operation time-out.
  unsigned RunOperation(uint32_t id, std::unique_ptr<Request> request);
  // Runs one operation on the worker thread and answers its result.
  unsigned Execute(uint32_t id, Request* request);
  unsigned ExecuteCreate(Request* request);
  bool JoinAndObserve(QVDataExchange* exchange, Request* request);
  void ExecuteLeave(Request* request, bool abandoned);
  void ExecuteForget(DataService* service);
  bool IsDeparted(DataService* service);

  std::map<unsigned, QVDataExchange*> m_Exchanges;
  std::atomic<talk_base::Thread*> m_Thread{nullptr};
  std::atomic<int> m_OperationTimeoutMs{kDefaultOperationTimeoutMs};
  std::atomic<int> m_PendingDeliveries{0};
  std::atomic<bool> m_DropLogged{false};
  // Services being deleted, and held while a relay writes, so a service cannot be
  // marked between the check and the write.
  std::recursive_mutex m_DepartedMutex;
  std::multiset<DataService*> m_Departed;
};

QVDataExchangeManager* GetDataExchangeManager();
