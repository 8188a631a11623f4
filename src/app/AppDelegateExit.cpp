// The program's Exit, on the delegate's side: its one entry and its end in order.
#include "app/AppDelegate.h"

#include "app/AppSetting.h"
#include "app/ShellParts.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/ShellAlerts.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"

namespace {

// How long each of the Exit's waits on the receiver (its stop's answer, the
// log-out's end) may last: together with the save, the program ends within a
// second whatever the receiver does.
constexpr int kExitReceiverWaitMs = 250;

}  // namespace

AppDelegate::ExitWaitsEnd::~ExitWaitsEnd() {
  if (begun) EndProgramExit();
}

void AppDelegate::BeginExit() {
  if (ProgramExitBegun()) return;
  // Every road to the Exit (the panels' close and menu, the discovery and pairing
  // windows' Exit, the signals) passes here, once.
  BeginProgramExit(kExitReceiverWaitMs);
  m_ExitWaits.begun = true;
  LOG(LS_INFO) << "Exit begins";
  // The windows go at once: whatever the receiver does, the user sees the program
  // end now. Every wait still open below (a stop, a pause, a password command, a
  // login) ends instead of being waited out, and the Exit's own stop and log-out
  // wait for the receiver only briefly.
  ShellAlerts::HideWindowsAtExit();
  LOG(LS_INFO) << "Exit: the windows left the screen";
}

void AppDelegate::QuitApplication(int status) { ShellAlerts::QuitApplication(status); }

void AppDelegate::TerminateInOrder() {
  LOG(LS_INFO) << "Ending in order";
  BeginExit();
  AppSetting::SaveSetting(AppSetting::defaultSetting());
  if (m_pOVCServer != nullptr && ConnectStatusOf(m_pOVCServer->ConnectStatus()) != OVCConnectStatus::kIdle &&
      m_pBasicPanel != nullptr) {
    m_pBasicPanel->ExitSystem();
  } else if (WiFiPairingMode && m_pWifiListController != nullptr) {
    m_pWifiListController->ExitApp();
  } else if (!WiFiPairingMode && m_pPeerListController != nullptr) {
    m_pPeerListController->ExitApp();
  } else {
    ShellAlerts::QuitApplication(0);
  }
}
