// Helpers of the app tests: player-translator options that touch nothing of the
// machine's (a fixed host name, a machine id file of the test's own), a login of
// the fake controller through a player translator, the options of a server
// object whose logins run the fake controller, and an application delegate's
// options that keep its files under the test's folder.
#pragma once

#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/OVCServerOptions.h"
#include "app/QVPlayerAppleTranslator.h"

class QVPBCAppleTranslator;

namespace apptest {

class FakePlaybackController;

inline constexpr char kTestHostName[] = "apptest-host";

// Options with a host name reader answering |hostName| and a machine id file under
// the test's HOME.
QVPlayerAppleTranslator::Options TestPlayerOptions(const std::string& hostName = kTestHostName);

// Connects "PBC_AppTest" (no peer: discovering state 2, wanted feature 128) through
// |player|; the translator, and the controller in *controller. Null (a failure
// recorded) when the connect did not answer 0.
std::unique_ptr<QVPBCAppleTranslator> ConnectFakeController(QVPlayerAppleTranslator* player,
                                                            FakePlaybackController** controller);

// A server object's options: its logins run the fake controller (login port
// 4321); its jobs, logout, role commands and unbounded commands wait the kit's
// long bound, never reached when the test goes well.
OVCServerOptions FakeControllerServerOptions();

// An application delegate's options that touch nothing of the machine's: the
// test host name, the driver-restart marker's folders (made) and an absent saved
// pairing file under |dir|, no Wi-Fi utility to start or end. The caller adds
// the parts, the system and what its test is about.
AppDelegateOptions TestDelegateOptions(const std::string& dir);

}  // namespace apptest
