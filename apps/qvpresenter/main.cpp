// qvpresenter: the presentation client. The shell's resources, then the Qt loop
// with the application delegate; every window and flow joins the parts' factory
// from the windows' layer and the pairing flows, made with the delegate as their
// shell (a maker answers null only when no server is up yet). Start-up ends at the
// discovery window; SIGINT and SIGTERM end the program as its Exit does.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/QVSystem.h"
#include "app/ReceiverFacade.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/ShellResources.h"
#include "pairing/DonglePairingFlow.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"
#include "ui/ControlPanelSeams.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/QtShell.h"
#include "ui/SelfTestWinController.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingPanelController.h"

namespace {

// The discovery window over the process-wide system and server objects (the
// delegate made them before it asks for windows); null without a server, as
// nothing could be logged in to.
std::shared_ptr<DiscoveryPanelController> MakeDiscoveryPanel(const QString&, ShellHost& shell) {
  std::shared_ptr<OVCServer> server = OVCServer::defaultOVCServer();
  if (server == nullptr) return nullptr;
  return std::make_shared<qvui::DiscoveryPanelController>(
      std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), std::move(server)),
      AppSetting::defaultSetting(), &shell);
}

// The control panels over the process-wide server and settings objects (their
// other seams are the product's); null without a server, as for the discovery
// window.
template <class Panel>
std::shared_ptr<Panel> MakeControlPanel(ShellHost& shell) {
  qvui::ControlPanelSeams seams;
  seams.server = OVCServer::defaultOVCServer();
  if (seams.server == nullptr) return nullptr;
  seams.setting = AppSetting::defaultSetting();
  seams.shell = &shell;
  return std::make_shared<Panel>(std::move(seams));
}

// The Wi-Fi pairing window over the process-wide system, server and settings
// objects (its dongle, mode and store are the shell's); null without a server, as
// for the discovery window.
std::shared_ptr<WifiPairingPanelController> MakeWifiPairingPanel(const QString& windowName, ShellHost& shell) {
  std::shared_ptr<OVCServer> server = OVCServer::defaultOVCServer();
  if (server == nullptr) return nullptr;
  qvui::WifiPairingPanelOptions options;
  options.facade = std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), std::move(server));
  options.setting = AppSetting::defaultSetting();
  options.shell = &shell;
  return std::make_shared<qvui::WifiPairingPanelController>(windowName, std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  InitShellResourceRoot();
  return RunQtShell(argc, argv, [](const QStringList& args) -> std::shared_ptr<void> {
    QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
    AppDelegateOptions options;
    options.parts = ShellPartsFactory{};
    options.parts.discoveryPanel = MakeDiscoveryPanel;
    options.parts.wifiPairingPanel = MakeWifiPairingPanel;
    options.parts.basicPanel = [](const QString&, ShellHost& shell) -> std::shared_ptr<BasicPanelController> {
      return MakeControlPanel<qvui::BasicPanelController>(shell);
    };
    options.parts.adminControlPanel =
        [](const QString&, ShellHost& shell) -> std::shared_ptr<AdminControlPanelController> {
      return MakeControlPanel<qvui::AdminControlPanelController>(shell);
    };
    options.parts.selfTestWin = [](const QString&, ShellHost&) -> std::shared_ptr<SelfTestWinController> {
      return std::make_shared<qvui::SelfTestWinController>();
    };
    options.parts.systemPreparationPanel =
        [](const QString& windowName, ShellHost&) -> std::shared_ptr<SystemPreparationPanelController> {
      return std::make_shared<qvui::SystemPreparationPanelController>(windowName);
    };
    // Null when the Wi-Fi service cannot start: the shell then runs without it.
    options.parts.dongleFlow = [](ShellHost& shell) -> std::shared_ptr<DongleFlowController> {
      DonglePairingFlowOptions flow;
      flow.shell = &shell;
      return DonglePairingFlow::Create(std::move(flow));
    };
    auto delegate = std::make_shared<AppDelegate>(std::move(options));
    delegate->applicationDidFinishLaunching(args);
    return delegate;
  }, QuitSignalEnd{[] {
    // SIGINT and SIGTERM end as the menu's Exit does.
    if (AppDelegate* delegate = AppDelegate::defaultAppDelegate()) delegate->TerminateInOrder();
  }});
}
