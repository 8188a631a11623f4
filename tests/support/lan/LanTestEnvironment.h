// What every LAN test builds its domains with: listeners on 127.0.0.1, the
// configuration's ports 0 (ephemeral), short waits and bounds. A static factory
// makes domains with these options under kLanTestDomainName, so a player under
// test logs in to a real QVLanDomain that never binds a default port.
//
// Threading: the configuration follows QVConfigurable (changes run on the posting
// thread); the rest are values.
#pragma once

#include <string>
#include <vector>

#include "base/BasicNetworkManager.h"
#include "core/QVObj.h"
#include "domain/QVStreamAnnouncer.h"
#include "lan/QVLanDomainOptions.h"

class NotificationManager;
class QVLanDomainConfiguration;

namespace lantest {

// The facility name of the test factory's domains.
inline constexpr char kLanTestDomainName[] = "LiveDomain_Lan_Test";

// A network list of the test's own: GetNetworks answers exactly |networks|.
class LanFixedNetworks : public talk_base::BasicNetworkManager {
 public:
  explicit LanFixedNetworks(std::vector<talk_base::Network> networks)
      : m_Networks(std::move(networks)) {}
  bool GetNetworks(std::vector<talk_base::Network>* networks) override {
    *networks = m_Networks;
    return true;
  }

 private:
  std::vector<talk_base::Network> m_Networks;
};

// The loopback network discovery broadcasts on in tests: {"t0", 127.0.0.1/8,
// broadcast 127.255.255.255}. A UDP socket bound to 127.255.255.255 hears those
// broadcasts (one bound to 127.0.0.1 does not).
talk_base::Network LanLoopbackNetwork();
talk_base::BasicNetworkManager* LanLoopbackNetworks();
inline constexpr char kLanTestUdpAddress[] = "127.255.255.255";
// A UDP port of 127.255.255.255 free when first asked, drawn apart for each name
// ("query", "advert", ...) once per test process, so parallel test processes do
// not hear each other.
int LanTestUdpPort(const std::string& name);

// Test options: listen on 127.0.0.1; discovery on the loopback network at
// kLanTestUdpAddress with this process's query and advert ports; stream waits of 2 s; WriteAll attempts of
// 200 ms (3 in a row without progress end it); channel connect and request write
// 2 s, the channel answer's read 10 s (only a hang), requests whole within 1 s,
// acceptor wait 2 s; LanTestConfiguration.
QVLanDomainOptions LanTestOptions();

// Stream announcer settings on loopback: bound to 127.0.0.1 at this process's
// "announcer" port, answers to this process's "announcer-reply" port, senders
// checked against LanLoopbackNetworks(); the rate limits keep their defaults.
QVStreamAnnouncerSettings LanTestAnnouncerSettings();
// Makes LanTestAnnouncerSettings() the process-wide announcer settings (every
// announcer made afterwards uses them); returns them.
QVStreamAnnouncerSettings UseLanTestAnnouncerSettings();

// A configuration of the test's own (its own NotificationManager) whose three
// ports are 0; the other keys have their defaults.
QVLanDomainConfiguration* LanTestConfiguration();
// Sets a key of LanTestConfiguration the way the settings do: by notification.
void SetLanTestConfig(const std::string& key, const QVObj& value);

}  // namespace lantest
