// A control panel's conference menu entries and the admin windows they open: the
// conference toggle (the admin login window, or leaving conference control), and
// under password management the change (the set-password window) and the reset
// (a waited receiver command).
//
// Ownership: made and owned by its panel (ControlPanelCore), which it reaches
// through ControlPanelHost; it owns the admin login and set-password windows'
// controllers, made on first use and kept. Leaving conference control and the
// reset turn the GUI loop: the panel is re-checked after them, and a login
// window is held while it is shown.
//
// Threading: the GUI thread only.
#pragma once

#include <memory>

#include "app/LivenessToken.h"

class AdminAuthWindowController;
class ControlPanelWindow;
class SetAdmPwdWinController;

namespace qvui {

class ControlPanelHost;
struct ControlPanelSeams;

class ConferenceMenus {
 public:
  // |seams| are the panel's (kept by reference); |admin| for the admin panel.
  ConferenceMenus(ControlPanelHost& panel, const ControlPanelSeams& seams, bool admin);
  ~ConferenceMenus();
  ConferenceMenus(const ConferenceMenus&) = delete;
  ConferenceMenus& operator=(const ConferenceMenus&) = delete;

  // Wires the conference menu items of |window|.
  void Connect(ControlPanelWindow* window);

  // The conference toggle: enables through the login window, or disables when on.
  void menuEnableConfCtrl();
  void menuEnableConfCtrl_BasicPanel();
  void menuEnableConfCtrl_AdminPanel();
  // The questions and their sheet ends (only code 1, the default button, acts).
  void ChangePwd_Click();
  void changePwdSelector(int code);
  void ResetPwd_Click();
  void resetPwdSelector(int code);
  // The session ended: the admin login and set-password windows are put away,
  // their passwords emptied (their own alerts go with the session's).
  void CloseSessionWindows();
  // Made on first use and kept; null before.
  AdminAuthWindowController* m_pAdminAuthWindowController() const { return m_AdminAuthWindowController.get(); }
  SetAdmPwdWinController* m_pSetAdmPwdWinController() const { return m_SetAdmPwdWinController.get(); }

 private:
  void HidePanelWindow();

  ControlPanelHost& m_Panel;
  const ControlPanelSeams& m_Seams;
  const bool m_Admin;
  std::shared_ptr<AdminAuthWindowController> m_AdminAuthWindowController;
  std::shared_ptr<SetAdmPwdWinController> m_SetAdmPwdWinController;
  // Sheets answered later find this gone with the panel.
  LivenessToken<ConferenceMenus> m_Alive;
};

}  // namespace qvui
