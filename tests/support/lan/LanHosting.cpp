/*
 * Starts a player's hosting and fills a LanHost step by step, returning early at the first step
 * that fails.
 */
#include "support/lan/LanHosting.h"

#include <gtest/gtest.h>

#include "domain/QVLiveDomain.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "player/QVPlayer.h"
#include "support/kit/KitTime.h"

namespace lantest {

LanHost StartLanHosting(QVPlayer* player, const playertest::HostingLogin& login) {
  LanHost host;
  QVLiveDomain* domain = playertest::StartHosting(player, login);
  if (domain == nullptr) return host;
  // A checked cast: a domain of another kind becomes null and a reported failure, not a wrongly
  // typed pointer.
  host.domain = dynamic_cast<QVLanDomain*>(domain);
  if (host.domain == nullptr) {
    ADD_FAILURE() << login.domainName << " is no LAN domain";
    return host;
  }
  host.reception = static_cast<QVLanPeerReception*>(host.domain->GetPeerReception());
  if (host.reception == nullptr) {
    ADD_FAILURE() << login.domainName << " has no reception";
    return host;
  }
  QVLanPeerReception* reception = host.reception;
  if (!qvtest::WaitUntil([reception] { return reception->IsRunning(); })) {
    ADD_FAILURE() << "the reception of " << login.domainName << " never listened";
    return host;
  }
  // Set only once the reception runs, so callers should test the port: after a time-out |domain|
  // and |reception| are already filled in.
  host.port = reception->GetPort();
  return host;
}

}  // namespace lantest
