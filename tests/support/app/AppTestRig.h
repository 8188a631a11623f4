// Helpers of the app tests: player-translator options that touch nothing of the
// machine's (a fixed host name, a machine id file of the test's own), a login of
// the fake controller through a player translator, and the options of a server
// object whose logins run the fake controller.
#pragma once

#include <memory>
#include <string>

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

}  // namespace apptest
