// A NetworkServiceConfig in memory: the test sets the interfaces, the services (in
// order) and the outcome of each step; the fake records the calls and applies the
// successful changes (a new service gets the id "added-<n>" and joins the end).
//
// Threading: one caller at a time; the test reads the state between calls.
#pragma once

#include <mutex>
#include <string>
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
