/*
 * Carries data packets from a calling thread to the worker thread. Deliver packs sender, exchange
 * id, ticket and a payload copy into one message; the base queues it and later calls
 * ExecuteDeliver, which finds the exchange and hands it the packet. A global pointer names the
 * manager built last.
 */
#include "services/QVDataExchangeManager.h"

#include <vector>

#include "services/QVDataExchangeOne2One.h"

namespace {

std::atomic<QVDataExchangeManager*> g_DataExchangeManager{nullptr};

using DataDeliverArgs = talk_base::MessageArg4<DataService*, unsigned, unsigned,
                                               std::vector<unsigned char>>;

}  // namespace

QVDataExchangeManager* GetDataExchangeManager() { return g_DataExchangeManager.load(); }

QVDataExchangeManager::QVDataExchangeManager()
    : QVExchangeManagerBase("Data exchange manager") {
  g_DataExchangeManager = this;
}

QVDataExchangeManager::~QVDataExchangeManager() {
  // A failed exchange overwrites its expected value, hence the local copy; a newer manager's
  // registration survives this destructor.
  QVDataExchangeManager* self = this;
  g_DataExchangeManager.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<QVDataExchange> QVDataExchangeManager::MakeExchange(unsigned kind) {
  if (kind != kKindOne2One) return nullptr;
  return std::make_unique<QVDataExchangeOne2One>();
}

bool QVDataExchangeManager::Deliver(DataService* from, unsigned exchangeId,
                                    unsigned destinationTicket, const unsigned char* data,
                                    unsigned length) {
  std::vector<unsigned char> copy;
  // Null data or zero length still posts a packet, with an empty payload.
  if (data != nullptr && length > 0) copy.assign(data, data + length);
  return PostDelivery(new DataDeliverArgs(from, exchangeId, destinationTicket, std::move(copy)));
}

void QVDataExchangeManager::ExecuteDeliver(talk_base::MessageData* data) {
  auto* args = static_cast<DataDeliverArgs*>(data);
  QVDataExchange* exchange = FindExchange(args->arg2);
  if (exchange == nullptr) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << args->arg2;
    return;
  }
  // The result is dropped: Deliver's caller has only learned that the packet was queued.
  exchange->Deliver(args->arg1, args->arg3, args->arg4.data(),
                    static_cast<unsigned>(args->arg4.size()));
}
