#include "ui/ControlPanelSeams.h"

#include <QCoreApplication>
#include <QDesktopServices>

#include <utility>


#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCServer.h"
#include "app/ShellAlerts.h"
#include "player/QVPlayerConfiguration.h"

namespace qvui {

ControlPanelSeams WithProductDefaults(ControlPanelSeams seams) {
  if (seams.server == nullptr) seams.server = OVCServer::defaultOVCServer();
  if (seams.setting == nullptr) seams.setting = AppSetting::defaultSetting();
  if (seams.translator == nullptr) {
    seams.translator = NotificationTranslatorApple::defaultNotificationTranslator();
  }
  if (!seams.openUrl) seams.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!seams.testerPassword) {
    seams.testerPassword = [] {
      return QString::fromStdString(
          QVPlayerConfiguration::GetInstance()->GetString(kQVDesktopTesterPassword));
    };
  }
  // The shell's answers are read at each use: the delegate may come and go.
  if (!seams.dravelinMode) {
    seams.dravelinMode = [] {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      return shell != nullptr ? shell->m_sDravelinMode() : QString();
    };
  }
  if (!seams.role) {
    seams.role = [] {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      return shell != nullptr ? shell->m_sRole() : QStringLiteral("None");
    };
  }
  if (!seams.dongle) {
    seams.dongle = []() -> std::shared_ptr<KRDongleController> {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      return shell != nullptr ? shell->GetDongleController() : nullptr;
    };
  }
  if (!seams.terminateWifiUtility) {
    seams.terminateWifiUtility = [] {
      if (AppDelegate* shell = AppDelegate::defaultAppDelegate()) shell->TerminateWifiUtility();
    };
  }
  if (!seams.selfTester) {
    seams.selfTester = []() -> std::shared_ptr<SelfTestWinController> {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      return shell != nullptr ? shell->GetSelfTester() : nullptr;
    };
  }
  if (!seams.orderOutPreparationWindows) {
    seams.orderOutPreparationWindows = [] {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      if (shell == nullptr) return;
      auto orderOut = [](const std::shared_ptr<SystemPreparationPanelController>& preparation) {
        if (preparation == nullptr) return;
        if (ShellWindow* window = preparation->window()) window->orderOut();
      };
      orderOut(shell->SystemPreparationController());
      if (shell->GetWiFiPairingMode()) {
        if (auto pairing = shell->GetWifiPairingPanelController()) {
          orderOut(pairing->m_SystemPreparationController());
        }
      }
    };
  }
  if (!seams.quit) seams.quit = [](int status) { ShellAlerts::QuitApplication(status); };
  if (seams.adminWindows.server == nullptr) seams.adminWindows.server = seams.server;
  if (seams.adminWindows.setting == nullptr) seams.adminWindows.setting = seams.setting;
  seams.adminWindows = WithAdminWindowDefaults(std::move(seams.adminWindows));
  return seams;
}

}  // namespace qvui
