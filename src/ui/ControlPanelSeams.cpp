#include "ui/ControlPanelSeams.h"

#include <QCoreApplication>
#include <QAbstractAnimation>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include <utility>


#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCServer.h"
#include "app/ShellAlerts.h"
#include "player/QVPlayerConfiguration.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"
#include "ui/JoinerPreviewer.h"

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
    seams.selfTester = []() -> std::shared_ptr<::SelfTestWinController> {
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
  // Attendee list.
  if (!seams.adminPanel) {
    seams.adminPanel = []() -> AdminControlPanelController* {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      if (shell == nullptr) return nullptr;
      return dynamic_cast<AdminControlPanelController*>(shell->GetAdminControlPanelController().get());
    };
  }
  if (!seams.basicPanel) {
    seams.basicPanel = []() -> BasicPanelController* {
      AppDelegate* shell = AppDelegate::defaultAppDelegate();
      if (shell == nullptr) return nullptr;
      return dynamic_cast<BasicPanelController*>(shell->GetBasicPanelController().get());
    };
  }
  if (!seams.markFade) {
    seams.markFade = [](QGraphicsOpacityEffect* effect, int ms) {
      auto* fade = new QPropertyAnimation(effect, "opacity", effect);
      fade->setDuration(ms);
      fade->setStartValue(0.0);
      fade->setEndValue(1.0);
      fade->start(QAbstractAnimation::DeleteWhenStopped);
    };
  }
  if (!seams.makePreviewer) {
    const std::weak_ptr<OVCServer> server = seams.server;
    seams.makePreviewer = [server](const QString& joinerId) -> std::unique_ptr<JoinerPreviewer> {
      const std::shared_ptr<OVCServer> alive = server.lock();
      if (alive == nullptr) return nullptr;
      return JoinerPreviewer::Create(joinerId, alive->WeakPlaybackController());
    };
  }
  if (seams.adminWindows.server == nullptr) seams.adminWindows.server = seams.server;
  if (seams.adminWindows.setting == nullptr) seams.adminWindows.setting = seams.setting;
  seams.adminWindows = WithAdminWindowDefaults(std::move(seams.adminWindows));
  return seams;
}

}  // namespace qvui
