// The Wi-Fi utility bridge's host in the application: the delegate's mode, its
// dongle flow and list-failure mark, and the Wi-Fi pairing window (reached, as the
// delegate answers it at each call, only while that window exists). The list
// failure alert is a free-standing sheet whose answer quits the application.
//
// Threading: main thread, as the bridge calls it.
#pragma once

#include <memory>

#include "pairing/WifiUtilityBridge.h"

std::shared_ptr<WifiUtilityBridgeHost> MakeShellWifiUtilityHost();
