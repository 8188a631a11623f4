// A player hosting peers on a LAN domain: started as every hosting suite starts
// it, then waited for until its reception listens on 127.0.0.1.
#pragma once

#include "support/player/HostingStart.h"

class QVLanDomain;
class QVLanPeerReception;
class QVPlayer;

namespace lantest {

struct LanHost {
  QVLanDomain* domain = nullptr;
  QVLanPeerReception* reception = nullptr;
  // Where peers log in; 0 when the start failed.
  int port = 0;
};

// Logs |player| (its exec thread running) in to |login|'s domain, which must be a
// LAN domain (a factory of LanOptionsDomainFactory or kLanTestDomainName), starts
// its service and waits (bounded) until the domain's reception listens. On a
// failure the test has failed and the port is 0.
LanHost StartLanHosting(QVPlayer* player, const playertest::HostingLogin& login);

}  // namespace lantest
