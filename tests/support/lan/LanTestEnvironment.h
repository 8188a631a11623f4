// What every LAN test builds its domains with: listeners on 127.0.0.1, the
// configuration's ports 0 (ephemeral), short waits and bounds. A static factory
// makes domains with these options under kLanTestDomainName, so a player under
// test logs in to a real QVLanDomain that never binds a default port.
//
// Threading: the configuration follows QVConfigurable (changes run on the posting
// thread); the rest are values.
#pragma once

#include <string>

#include "core/QVObj.h"
#include "lan/QVLanDomainOptions.h"

class NotificationManager;
class QVLanDomainConfiguration;

namespace lantest {

// The facility name of the test factory's domains.
inline constexpr char kLanTestDomainName[] = "LiveDomain_Lan_Test";

// Test options: listen on 127.0.0.1; stream waits of 2 s; WriteAll attempts of
// 200 ms (3 in a row without progress end it); channel waits of 2 s, requests whole
// within 1 s, acceptor wait 2 s; LanTestConfiguration.
QVLanDomainOptions LanTestOptions();

// A configuration of the test's own (its own NotificationManager) whose three
// ports are 0; the other keys have their defaults.
QVLanDomainConfiguration* LanTestConfiguration();
// Sets a key of LanTestConfiguration the way the settings do: by notification.
void SetLanTestConfig(const std::string& key, const QVObj& value);

}  // namespace lantest
