// The Wi-Fi utility bridge's host in the application: the shell's mode, its
// dongle flow and list-failure mark, and the Wi-Fi pairing window (reached, as the
// shell answers it at each call, only while that window exists). Without a shell
// every call does nothing. The list failure alert is a free-standing sheet whose
// answer quits the application.
//
// Threading: main thread, as the bridge calls it.
#pragma once

#include <memory>

#include "pairing/WifiUtilityBridge.h"

class ShellHost;

// |shell| outlives the host; null: none.
std::shared_ptr<WifiUtilityBridgeHost> MakeShellWifiUtilityHost(ShellHost* shell);
