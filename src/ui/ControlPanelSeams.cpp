/*
 * Completes a panel's set of dependencies and gives access to the shell's windows.
 * WithProductDefaults fills the empty seams it handles and keeps what the caller set; the shell
 * has no default and must come from the caller. The panel's own objects are settled first, because
 * the previewer factory and the admin windows' seams are then built from them. The remaining
 * functions reach through the shell to order out preparation windows or to find a panel by its
 * concrete type.
 */
#include "ui/ControlPanelSeams.h"

#include <QCoreApplication>
#include <QAbstractAnimation>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include <utility>


#include "app/AppSetting.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCServer.h"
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
  if (!seams.markFade) {
    seams.markFade = [](QGraphicsOpacityEffect* effect, int ms) {
      // The effect is the parent, so an animation still running goes when the effect does;
      // otherwise it deletes itself once it stops.
      auto* fade = new QPropertyAnimation(effect, "opacity", effect);
      fade->setDuration(ms);
      fade->setStartValue(0.0);
      fade->setEndValue(1.0);
      fade->start(QAbstractAnimation::DeleteWhenStopped);
    };
  }
  if (!seams.makePreviewer) {
    // Held weakly, so that the factory stored in the seams does not keep the server alive; once
    // the server is gone it returns null.
    const std::weak_ptr<OVCServer> server = seams.server;
    seams.makePreviewer = [server](const QString& joinerId) -> std::unique_ptr<JoinerPreviewer> {
      const std::shared_ptr<OVCServer> alive = server.lock();
      if (alive == nullptr) return nullptr;
      return JoinerPreviewer::Create(joinerId, alive->WeakPlaybackController());
    };
  }
  // Must follow the defaults above, so that the admin windows share the panel's resolved server
  // and settings, and precede WithAdminWindowDefaults, which gets the completed set.
  if (seams.adminWindows.server == nullptr) seams.adminWindows.server = seams.server;
  if (seams.adminWindows.setting == nullptr) seams.adminWindows.setting = seams.setting;
  if (seams.adminWindows.shell == nullptr) seams.adminWindows.shell = seams.shell;
  seams.adminWindows = WithAdminWindowDefaults(std::move(seams.adminWindows));
  return seams;
}

void OrderOutPreparationWindows(ShellHost& shell) {
  auto orderOut = [](const std::shared_ptr<SystemPreparationPanelController>& preparation) {
    if (preparation == nullptr) return;
    if (ShellWindow* window = preparation->window()) window->orderOut();
  };
  orderOut(shell.SystemPreparationController());
  if (shell.GetWiFiPairingMode()) {
    if (auto pairing = shell.GetWifiPairingPanelController()) orderOut(pairing->m_SystemPreparationController());
  }
}

AdminControlPanelController* ShellAdminPanel(ShellHost& shell) {
  // The cast gives null for no controller as well as for one of another type. The pointer owns
  // nothing and holds only while the shell keeps the controller.
  return dynamic_cast<AdminControlPanelController*>(shell.GetAdminControlPanelController().get());
}

BasicPanelController* ShellBasicPanel(ShellHost& shell) {
  return dynamic_cast<BasicPanelController*>(shell.GetBasicPanelController().get());
}

}  // namespace qvui
