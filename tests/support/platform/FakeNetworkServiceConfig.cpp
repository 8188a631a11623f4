/*
 * Stands in for a network configuration with plain public lists and preset outcomes. Editing calls
 * log themselves in calls, and successful edits change services at once, without waiting for
 * Commit or checking that Begin was called. There is no locking here.
 */
#include "support/platform/FakeNetworkServiceConfig.h"

#include <algorithm>

std::vector<NetworkInterfaceInfo> FakeNetworkServiceConfig::Interfaces() { return interfaces; }

std::vector<NetworkServiceInfo> FakeNetworkServiceConfig::Services() { return services; }

NetworkServiceOutcome FakeNetworkServiceConfig::Begin() {
  calls.push_back("Begin");
  // Only a successful Begin counts as open; End lowers the count whatever outcome it returns, but
  // not below 0.
  if (outcomes.begin == NetworkServiceOutcome::kOk) ++beginsOpen;
  return outcomes.begin;
}

NetworkServiceOutcome FakeNetworkServiceConfig::AddService(const std::string& serviceName,
                                                           const NetworkInterfaceInfo& interface) {
  calls.push_back("AddService:" + serviceName + "@" + interface.name);
  // The id counter rises only on success, so the first service added is "added-1".
  if (outcomes.addService == NetworkServiceOutcome::kOk)
    services.push_back({"added-" + std::to_string(++added_), serviceName, interface});
  return outcomes.addService;
}

// Rebuilds the list in the order of ids, skipping unknown ones: services a, b, c with ids c, x, a
// become c, a, b.
NetworkServiceOutcome FakeNetworkServiceConfig::SetServiceOrder(const std::vector<std::string>& ids) {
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

NetworkServiceOutcome FakeNetworkServiceConfig::Commit() {
  calls.push_back("Commit");
  return outcomes.commit;
}

NetworkServiceOutcome FakeNetworkServiceConfig::End() {
  calls.push_back("End");
  if (beginsOpen > 0) --beginsOpen;
  return outcomes.end;
}

std::vector<std::string> FakeNetworkServiceConfig::ServiceNames() const {
  std::vector<std::string> names;
  for (const NetworkServiceInfo& s : services) names.push_back(s.name);
  return names;
}
