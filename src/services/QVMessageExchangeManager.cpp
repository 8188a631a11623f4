/*
 * Publishes the process's relay manager through an atomic pointer and moves each relayed message
 * onto the worker. Deliver packs its arguments into a posted message; ExecuteDeliver unpacks them
 * there and looks the exchange up by id.
 */
#include "services/QVMessageExchangeManager.h"

#include "services/QVMessageExchangeOne2One.h"

namespace {

std::atomic<QVMessageExchangeManager*> g_MessageExchangeManager{nullptr};

using MessageDeliverArgs =
    talk_base::MessageArg4<CommandService*, unsigned, std::string, std::string>;

}  // namespace

QVMessageExchangeManager* GetMessageExchangeManager() { return g_MessageExchangeManager.load(); }

QVMessageExchangeManager::QVMessageExchangeManager()
    : QVExchangeManagerBase("Message exchange manager") {
  g_MessageExchangeManager = this;
}

QVMessageExchangeManager::~QVMessageExchangeManager() {
  QVMessageExchangeManager* self = this;
  // Clears the pointer only while it still names this manager: if B was created after A,
  // destroying A leaves B published.
  g_MessageExchangeManager.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<QVMessageExchange> QVMessageExchangeManager::MakeExchange(unsigned kind) {
  if (kind != kKindOne2One) return nullptr;
  return std::make_unique<QVMessageExchangeOne2One>();
}

bool QVMessageExchangeManager::Deliver(CommandService* from, unsigned exchangeId,
                                       const std::string& msgId, const std::string& payload) {
  return PostDelivery(new MessageDeliverArgs(from, exchangeId, msgId, payload));
}

void QVMessageExchangeManager::ExecuteDeliver(talk_base::MessageData* data) {
  // The cast relies on Deliver posting this type. The relay's result is dropped, as Deliver's
  // caller has already returned.
  auto* args = static_cast<MessageDeliverArgs*>(data);
  QVMessageExchange* exchange = FindExchange(args->arg2);
  if (exchange == nullptr) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << args->arg2;
    return;
  }
  exchange->Deliver(args->arg1, args->arg3, args->arg4);
}
