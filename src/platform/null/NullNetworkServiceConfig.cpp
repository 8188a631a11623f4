#include "platform/NetworkServiceConfig.h"

namespace {

class NullNetworkServiceConfig final : public NetworkServiceConfig {
 public:
  std::vector<NetworkInterfaceInfo> Interfaces() override { return {}; }
  std::vector<NetworkServiceInfo> Services() override { return {}; }
  NetworkServiceOutcome Begin() override { return NetworkServiceOutcome::kFailed; }
  NetworkServiceOutcome AddService(const std::string&, const NetworkInterfaceInfo&) override {
    return NetworkServiceOutcome::kFailed;
  }
  NetworkServiceOutcome SetServiceOrder(const std::vector<std::string>&) override {
    return NetworkServiceOutcome::kFailed;
  }
  NetworkServiceOutcome Commit() override { return NetworkServiceOutcome::kFailed; }
  // Succeeds even though Begin failed, so a caller that ends its session regardless sees no second
  // error.
  NetworkServiceOutcome End() override { return NetworkServiceOutcome::kOk; }
};

}  // namespace

std::unique_ptr<NetworkServiceConfig> MakeNullNetworkServiceConfig() {
  return std::make_unique<NullNetworkServiceConfig>();
}
