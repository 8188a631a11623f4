/*
 * Supplies the product's parts for the administrator login and set-password windows.
 * WithAdminWindowDefaults fills the seams a caller left empty, and its default functions read the
 * account or raise the error alert when called, not when filled in. Two shell helpers put the
 * preparation windows away and show that alert.
 */
#include "ui/AdminWindowSeams.h"

#include <string>
#include <utility>

#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "platform/SecretStore.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelTables.h"
#include "ui/OVCErrorAlert.h"

namespace {

constexpr char kAdminNameKey[] = "ConferenceAdminName";
constexpr char kAutoLoginPasswordKey[] = "ConferenceAutoLoginPassword";
constexpr char kBuiltInAdminName[] = "tovir";
constexpr char kBuiltInAutoLoginPassword[] = "truvelos";

}  // namespace

QString ConfiguredAdminName() {
  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  const QString name = defaults != nullptr ? defaults->stringForKey(QLatin1String(kAdminNameKey)) : QString();
  return name.isEmpty() ? QLatin1String(kBuiltInAdminName) : name;
}

QString ConfiguredAutoLoginPassword() {
  std::string password;
  const std::shared_ptr<SecretStore> secrets = DefaultSecretStore();
  if (secrets != nullptr && secrets->Lookup(kAutoLoginPasswordKey, &password) && !password.empty()) {
    return QString::fromStdString(password);
  }
  return QLatin1String(kBuiltInAutoLoginPassword);
}

AdminWindowSeams WithAdminWindowDefaults(AdminWindowSeams seams) {
  // The parameter is a copy, so the caller's own seams stay as they were. The shell has no
  // default: a null one stays null.
  if (seams.server == nullptr) seams.server = OVCServer::defaultOVCServer();
  if (seams.setting == nullptr) seams.setting = AppSetting::defaultSetting();
  if (!seams.adminName) seams.adminName = [] { return ConfiguredAdminName(); };
  if (!seams.autoLoginPassword) seams.autoLoginPassword = [] { return ConfiguredAutoLoginPassword(); };
  if (!seams.showAdminPanelError) {
    // Captures the shell pointer alone, since the parameter goes away on return; the pointer must
    // still be valid when the alert is shown.
    ShellHost* shell = seams.shell;
    seams.showAdminPanelError = [shell](int32_t code) { ShowAdminPanelError(*shell, code); };
  }
  return seams;
}

void PutAwayPreparationWindows(ShellHost& shell) {
  if (std::shared_ptr<WifiPairingPanelController> pairing = shell.GetWifiPairingPanelController()) {
    if (std::shared_ptr<SystemPreparationPanelController> own = pairing->m_SystemPreparationController()) {
      if (ShellWindow* window = own->window()) window->orderOut();
    }
  }
  if (std::shared_ptr<SystemPreparationPanelController> preparation = shell.SystemPreparationController()) {
    preparation->close();
  }
}

void ShowAdminPanelError(ShellHost& shell, int32_t code) {
  std::shared_ptr<AdminControlPanelController> panel = shell.GetAdminControlPanelController();
  // The shell's controller type and ControlPanelCore are separate bases of the panel's controller,
  // so this casts across from one to the other. A missing panel gives null too, which leads to the
  // free-standing alert.
  if (auto* core = dynamic_cast<qvui::ControlPanelCore*>(panel.get())) {
    core->ShowOVCError(code);
  } else {
    qvui::ShowOVCError(code, PanelTexts(), true);
  }
}
