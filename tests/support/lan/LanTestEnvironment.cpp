#include "support/lan/LanTestEnvironment.h"

#include <cstdint>

#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"

namespace lantest {
namespace {

NotificationManager* LanTestNotifications() {
  static NotificationManager manager;
  return &manager;
}

class LanTestDomainFactory : public FacilityFactory {
 public:
  LanTestDomainFactory() { DefaultFacilityRegistry()->RegisterFactory(kLanTestDomainName, this); }
  ~LanTestDomainFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(kLanTestDomainName);
  }
  void* Create(const std::string& name) override {
    if (name != kLanTestDomainName) return nullptr;
    return static_cast<QVLiveDomain*>(new QVLanDomain(LanTestOptions()));
  }
};

LanTestDomainFactory g_LanTestDomainFactory;

}  // namespace

QVLanDomainOptions LanTestOptions() {
  QVLanDomainOptions options;
  options.listenAddress = "127.0.0.1";
  options.stream.connectTimeoutSeconds = 2;
  options.stream.readTimeoutSeconds = 2;
  options.stream.writeTimeoutSeconds = 2;
  options.stream.writeAllAttemptMs = 200;
  options.stream.writeAllStallLimit = 3;
  options.channelConnectMs = 2000;
  options.channelRequestWriteMs = 2000;
  options.channelAnswerReadMs = 2000;
  options.channelRequestReadMs = 1000;
  options.acceptorWaitMs = 2000;
  options.hostChannelWaitMs = 3000;
  options.configuration = LanTestConfiguration();
  return options;
}

QVLanDomainConfiguration* LanTestConfiguration() {
  // Made after its notification manager, so destroyed before it.
  static QVLanDomainConfiguration configuration(LanTestNotifications());
  static const bool ports_cleared = [] {
    for (const char* key :
         {kQVLanConfigVideoPort, kQVLanConfigAudioPort, kQVLanConfigReceptionPort}) {
      Map info;
      info["VALUE"] = QVObj(static_cast<int32_t>(0));
      configuration.OnNotification(key, info);
    }
    return true;
  }();
  (void)ports_cleared;
  return &configuration;
}

void SetLanTestConfig(const std::string& key, const QVObj& value) {
  LanTestConfiguration();
  Map info;
  info["VALUE"] = value;
  LanTestNotifications()->PostNotification(key, info);
}

}  // namespace lantest
