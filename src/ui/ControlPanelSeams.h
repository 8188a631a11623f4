// What a control panel needs besides its window: the server and settings objects,
// the notification translator, the browser, the annotator's folder, the bound of its
// waited receiver commands, the tester password, and the shell it was made for.
// Tests fill their own; WithProductDefaults fills every other empty seam with the
// product's.
//
// Threading: the GUI thread.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "ui/AdminWindowSeams.h"

class AppSetting;
class JoinerPreviewer;
class NotificationTranslatorApple;
class OVCServer;
class QGraphicsOpacityEffect;

namespace qvui {

class AdminControlPanelController;
class BasicPanelController;

struct ControlPanelSeams {
  std::shared_ptr<OVCServer> server;  // required
  AppSetting* setting = nullptr;      // required; outlives the panel
  // Where configuration notifications ({"VALUE": x}) are posted; not owned.
  NotificationTranslatorApple* translator = nullptr;
  // Opens a web page in the user's browser.
  std::function<bool(const QUrl& url)> openUrl;
  // Where the annotator program lies; null: this executable's folder.
  QString annotatorFolder;
  // Bound of every receiver command the panel waits for, in seconds.
  double commandWaitSeconds = 10.0;
  // The tester password (compared, never shown or logged).
  std::function<QString()> testerPassword;
  // The shell (pairing mode and dongle role, the dongle, the Wi-Fi utility, the
  // self-test window, the other panel, the orderly quit). Required; outlives the
  // panel.
  ShellHost* shell = nullptr;
  // Fades a presenter mark in: |effect|'s opacity from 0 to 1 over |ms|. Tests
  // inject one that needs no waiting; empty: an animation.
  std::function<void(QGraphicsOpacityEffect* effect, int ms)> markFade;
  // Makes the previewer of a joiner's desktop (blocking, the main loop turning,
  // while the exchanges open); null when it cannot be made. Empty: over the
  // server's playback controller.
  std::function<std::unique_ptr<JoinerPreviewer>(const QString& joinerId)> makePreviewer;
  // How many screens the system has; empty: Qt's screens.
  std::function<int()> screenCount;
  // The conference menus' admin windows; their server, settings and shell are
  // the panel's unless set.
  AdminWindowSeams adminWindows;
};

ControlPanelSeams WithProductDefaults(ControlPanelSeams seams);

// Orders out the shell's preparation window and, in Wi-Fi pairing mode, the
// pairing window's own.
void OrderOutPreparationWindows(ShellHost& shell);
// The shell's panels as the windows' layer made them; null when there is none.
AdminControlPanelController* ShellAdminPanel(ShellHost& shell);
BasicPanelController* ShellBasicPanel(ShellHost& shell);

}  // namespace qvui
