// A NetworkServiceConfig in memory: the test sets the interfaces, the services (in
// order) and the outcome of each step; the fake records the calls and applies the
// successful changes (a new service gets the id "added-<n>" and joins the end).
//
// Threading: one caller at a time; the test reads the state between calls.
#pragma once

#include <string>
#include <algorithm>
#include <vector>

#include "platform/NetworkServiceConfig.h"

class FakeNetworkServiceConfig final : public NetworkServiceConfig {
 public:
  struct Outcomes {
    NetworkServiceOutcome begin = NetworkServiceOutcome::kOk;
    NetworkServiceOutcome addService = NetworkServiceOutcome::kOk;
    NetworkServiceOutcome setOrder = NetworkServiceOutcome::kOk;
    NetworkServiceOutcome commit = NetworkServiceOutcome::kOk;
    NetworkServiceOutcome end = NetworkServiceOutcome::kOk;
  };

  std::vector<NetworkInterfaceInfo> interfaces;
  std::vector<NetworkServiceInfo> services;
  Outcomes outcomes;
  // Calls in order: "Begin", "AddService:<name>@<interface>", "SetServiceOrder",
  // "Commit", "End".
  std::vector<std::string> calls;
  int beginsOpen = 0;  // Begin (kOk) without its End

  std::vector<NetworkInterfaceInfo> Interfaces() override;
  std::vector<NetworkServiceInfo> Services() override;
  NetworkServiceOutcome Begin() override;
  NetworkServiceOutcome AddService(const std::string& serviceName,
                                   const NetworkInterfaceInfo& interface) override;
  NetworkServiceOutcome SetServiceOrder(const std::vector<std::string>& ids) override;
  NetworkServiceOutcome Commit() override;
  NetworkServiceOutcome End() override;

  // The service names in order, for assertions.
  std::vector<std::string> ServiceNames() const;

 private:
  int added_ = 0;
};

inline std::vector<NetworkInterfaceInfo> FakeNetworkServiceConfig::Interfaces() { return interfaces; }

inline std::vector<NetworkServiceInfo> FakeNetworkServiceConfig::Services() { return services; }

inline NetworkServiceOutcome FakeNetworkServiceConfig::Begin() {
  calls.push_back("Begin");
  if (outcomes.begin == NetworkServiceOutcome::kOk) ++beginsOpen;
  return outcomes.begin;
}

inline NetworkServiceOutcome FakeNetworkServiceConfig::AddService(const std::string& serviceName,
                                                           const NetworkInterfaceInfo& interface) {
  calls.push_back("AddService:" + serviceName + "@" + interface.name);
  if (outcomes.addService == NetworkServiceOutcome::kOk)
    services.push_back({"added-" + std::to_string(++added_), serviceName, interface});
  return outcomes.addService;
}

inline NetworkServiceOutcome FakeNetworkServiceConfig::SetServiceOrder(const std::vector<std::string>& ids) {
  calls.push_back("SetServiceOrder");
  if (outcomes.setOrder != NetworkServiceOutcome::kOk) return outcomes.setOrder;
  std::vector<NetworkServiceInfo> ordered;
  for (const std::string& id : ids) {
    auto it = std::find_if(services.begin(), services.end(),
                           [&](const NetworkServiceInfo& s) { return s.id == id; });
    if (it != services.end()) ordered.push_back(*it);
  }
  // Services the order leaves out keep to the end, as a system would keep them.
  for (const NetworkServiceInfo& s : services)
    if (std::find(ids.begin(), ids.end(), s.id) == ids.end()) ordered.push_back(s);
  services = std::move(ordered);
  return NetworkServiceOutcome::kOk;
}

inline NetworkServiceOutcome FakeNetworkServiceConfig::Commit() {
  calls.push_back("Commit");
  return outcomes.commit;
}

inline NetworkServiceOutcome FakeNetworkServiceConfig::End() {
  calls.push_back("End");
  if (beginsOpen > 0) --beginsOpen;
  return outcomes.end;
}

inline std::vector<std::string> FakeNetworkServiceConfig::ServiceNames() const {
  std::vector<std::string> names;
  for (const NetworkServiceInfo& s : services) names.push_back(s.name);
  return names;
}
