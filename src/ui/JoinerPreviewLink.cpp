/*
 * Forwards a previewer's calls to the controller translator, which it holds weakly so that the
 * link never prolongs a login. The command calls keep a strong reference until they return, so the
 * translator cannot be destroyed in the middle of one. The data receiver calls look the data
 * service up anew each time instead of keeping its pointer.
 */
#include "ui/JoinerPreviewLink.h"

#include <utility>

#include "app/DataServiceApple.h"
#include "app/QVPBCAppleTranslator.h"

namespace {

class TranslatorPreviewLink : public JoinerPreviewLink {
 public:
  explicit TranslatorPreviewLink(std::weak_ptr<QVPBCAppleTranslator> pbc) : m_pPBC(std::move(pbc)) {}

  bool Command(const QString& name, const QVariantMap& argument,
               TwoObjectSelector returnSelector) override {
    const std::shared_ptr<QVPBCAppleTranslator> pbc = m_pPBC.lock();
    return pbc != nullptr && pbc->Command(name, argument, std::move(returnSelector));
  }

  bool IssueCommand2Peer(const QString& name, const QVariantMap& argument, uint32_t exchangeId,
                         TwoObjectSelector returnSelector) override {
    const std::shared_ptr<QVPBCAppleTranslator> pbc = m_pPBC.lock();
    return pbc != nullptr &&
           pbc->IssueCommand2Peer(name, argument, exchangeId, std::move(returnSelector));
  }

  uint32_t RegisterDataReceiver(DataHandlerApple::Selector selector) override {
    DataServiceApple* service = DataService();
    return service != nullptr ? service->RegisterDataReceiver(0, std::move(selector)) : 0;
  }

  void UnregisterDataReceiver(uint32_t ticket) override {
    // Without the translator its data service went too, closing its tickets.
    DataServiceApple* service = DataService();
    if (service != nullptr) service->UnregisterDataReceiver(ticket);
  }

  bool LeaveExchanges(uint32_t msgExchangeId, uint32_t dataExchangeId) override {
    const std::shared_ptr<QVPBCAppleTranslator> pbc = m_pPBC.lock();
    return pbc != nullptr && pbc->LeaveExchanges(msgExchangeId, dataExchangeId);
  }

 private:
  // The translator's cached wrapper; null without one.
  DataServiceApple* DataService() const {
    const std::shared_ptr<QVPBCAppleTranslator> pbc = m_pPBC.lock();
    DataServiceApple* service = nullptr;
    // The pointer is used only when the lookup reports success. If it were still null then, both
    // callers test for it.
    if (pbc == nullptr || !pbc->GetServiceProvider(QLatin1String(kPlayerServiceDataServiceName), &service)) {
      return nullptr;
    }
    return service;
  }

  const std::weak_ptr<QVPBCAppleTranslator> m_pPBC;
};

}  // namespace

// The weak pointer is moved in unchecked: an expired one still makes a link, whose calls then fail
// one by one, so the result is never null.
std::shared_ptr<JoinerPreviewLink> MakeTranslatorPreviewLink(std::weak_ptr<QVPBCAppleTranslator> pbc) {
  return std::make_shared<TranslatorPreviewLink>(std::move(pbc));
}
