// What the administrator login window and the set-password window need besides
// their own controls: the server and settings objects, the administrator's
// account (its name and the auto-login password), and the shell (which panel to
// bring up, the preparation windows, the admin panel's error alert). Tests fill
// their own; WithAdminWindowDefaults fills every other empty seam with the
// product's.
//
// The account: the name is the user setting "ConferenceAdminName" and the
// auto-login password the secret "ConferenceAutoLoginPassword", each with its
// built-in value ("tovir", "truvelos") when absent or empty. Both are read at
// each use and never written; neither the password nor a typed name is logged.
//
// Threading: the GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class AppSetting;
class OVCServer;
class ShellHost;

struct AdminWindowSeams {
  std::shared_ptr<OVCServer> server;  // required
  AppSetting* setting = nullptr;      // required; outlives the windows
  std::function<QString()> adminName;
  std::function<QString()> autoLoginPassword;
  // The shell (the panel switch, the preparation windows, the admin panel).
  // Required; outlives the windows.
  ShellHost* shell = nullptr;
  // The admin panel's error alert for a negative result; empty:
  // ShowAdminPanelError over the shell.
  std::function<void(int32_t code)> showAdminPanelError;
};

// The administrator account as configured (see above).
QString ConfiguredAdminName();
QString ConfiguredAutoLoginPassword();

AdminWindowSeams WithAdminWindowDefaults(AdminWindowSeams seams);

// After an automatic login: orders out the Wi-Fi pairing window's preparation
// window and closes the application's own.
void PutAwayPreparationWindows(ShellHost& shell);
// The admin panel's error alert for a negative result (a free-standing one
// without the panel).
void ShowAdminPanelError(ShellHost& shell, int32_t code);
