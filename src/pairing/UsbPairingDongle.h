// The dongle pairing flow's view of the USB dongle controller: every operation
// forwarded to the controller under its own name.
//
// Threading: as the controller's (main thread).
#pragma once

#include <QString>

#include <memory>

#include "pairing/PairingDongle.h"

class ShellHost;
class UsbDongleController;

// Over |controller|; null for a null controller.
std::shared_ptr<PairingDongle> MakeUsbPairingDongle(std::shared_ptr<UsbDongleController> controller);
// The product's controller for the flow: made with |bundleName| and its defaults
// (the platform's devices, the bridge's host over |shell|), reaching |shell|.
std::shared_ptr<PairingDongle> MakeShellPairingDongle(const QString& bundleName, ShellHost* shell);
