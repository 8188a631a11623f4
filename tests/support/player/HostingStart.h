// The start of a player that hosts peers, as every hosting suite does it: the
// player logs in to a domain by name, waits until its broker holds the domain and
// starts its service. Header only: suites that link their own features (not the
// test doubles of this library) use it too.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "domain/QVLiveDomain.h"
#include "player/QVPlayer.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"

namespace playertest {

// The account a hosting player logs its domain in with, and the notification the
// domain reports its log-in state under.
struct HostingLogin {
  std::string domainName;
  std::string user;
  std::string password;
  std::string statusNotification;
};

// Logs |player| (its exec thread running) in to |login|'s domain and starts its
// service once the broker holds the domain. The domain; null, with a test failure,
// when the player made none or the broker never took it.
inline QVLiveDomain* StartHosting(QVPlayer* player, const HostingLogin& login) {
  player->LoginDomain(login.domainName, login.user, login.password, login.statusNotification);
  QVLiveDomain* domain = player->GetDomain(login.domainName, login.statusNotification);
  if (domain == nullptr) {
    ADD_FAILURE() << "no domain " << login.domainName;
    return nullptr;
  }
  // The log-in runs on the exec thread; the service hosts through the broker's domains.
  if (!qvtest::WaitUntil([player] { return !player->GetBroker()->GetDomains().empty(); })) {
    ADD_FAILURE() << "the broker never took " << login.domainName;
    return nullptr;
  }
  player->StartService();
  return domain;
}

}  // namespace playertest
