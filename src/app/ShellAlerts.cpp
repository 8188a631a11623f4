/*
 * Keeps one process-wide alerts object in a mutex-guarded slot and forwards the static calls to
 * it. A forwarder takes its own shared_ptr through Installed(), so the lock covers just that copy
 * and not the alert itself. An Install during a modal wait therefore neither blocks nor destroys
 * the object still running.
 */
#include "app/ShellAlerts.h"

#include <mutex>
#include <utility>

#include "base/Logging.h"

namespace {

// Allocated on first use and never deleted, so code running during static destruction can still
// lock it.
std::mutex& AlertsLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// Returns a reference into shared state: hold AlertsLock() while reading or replacing it.
std::shared_ptr<ShellAlerts>& InstalledAlerts() {
  static std::shared_ptr<ShellAlerts>* const alerts = new std::shared_ptr<ShellAlerts>;
  return *alerts;
}

}  // namespace

void ShellAlerts::Install(std::shared_ptr<ShellAlerts> alerts) {
  // Declared outside the locked block so that the replaced object is released after the unlock;
  // its destructor could otherwise call Installed() and deadlock on this non-recursive mutex.
  std::shared_ptr<ShellAlerts> former;
  {
    std::lock_guard<std::mutex> lock(AlertsLock());
    former = std::exchange(InstalledAlerts(), std::move(alerts));
  }
}

std::shared_ptr<ShellAlerts> ShellAlerts::Installed() {
  std::lock_guard<std::mutex> lock(AlertsLock());
  return InstalledAlerts();
}

int ShellAlerts::ShowModal(const Alert& alert) {
  if (auto alerts = Installed()) return alerts->RunModal(alert);
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; a modal alert answers -1";
  return -1;
}

int ShellAlerts::ShowSessionModal(const Alert& alert) {
  if (auto alerts = Installed()) return alerts->RunSessionModal(alert);
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; a modal alert answers -1";
  return -1;
}

void ShellAlerts::CloseSessionAlerts() {
  if (auto alerts = Installed()) alerts->EndSessionAlerts();
}

void ShellAlerts::CloseAlerts(const QString& tag) {
  // Untagged alerts carry the empty tag, so passing it on could match all of them.
  if (tag.isEmpty()) return;
  if (auto alerts = Installed()) alerts->EndAlerts(tag);
}

void ShellAlerts::ShowSheet(const Alert& alert, ShellWindow* owner,
                            std::function<void(int code)> answer) {
  // Without an installed object |answer| is dropped uncalled, so a caller must not depend on it.
  if (auto alerts = Installed()) {
    alerts->BeginSheet(alert, owner, std::move(answer));
    return;
  }
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; a sheet is not shown";
}

void ShellAlerts::ShowAbove(const Alert& alert, ShellWindow* window,
                            std::function<void(int code)> answer) {
  if (auto alerts = Installed()) {
    alerts->BeginAbove(alert, window, std::move(answer));
    return;
  }
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; an alert is not shown";
}

bool ShellAlerts::RaiseAbove() {
  if (auto alerts = Installed()) return alerts->RaiseAlertsAbove();
  return false;
}

void ShellAlerts::ShowError(const QString& domain, int code, const QString& description) {
  if (auto alerts = Installed()) {
    alerts->PresentError(domain, code, description);
    return;
  }
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; error " << domain.toStdString() << " "
                  << code << " not presented";
}

void ShellAlerts::QuitApplication(int status) {
  if (auto alerts = Installed()) {
    alerts->Quit(status);
    return;
  }
  LOG(LS_WARNING) << "ShellAlerts: no alerts installed; quit " << status << " ignored";
}

void ShellAlerts::HideWindowsAtExit() {
  if (auto alerts = Installed()) alerts->HideWindowsForExit();
}
