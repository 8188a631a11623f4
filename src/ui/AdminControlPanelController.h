// The admin control panel's controller ("AdminControlPanel"): the conference
// administrator's panel. Its one scene controller is in charge only in conference
// control with the admin role; outside it status changes only update the panel's
// feature state. Closing it asks whether to leave conference control.
//
// Ownership and threading: as ControlPanelCore (the GUI thread only).
#pragma once

#include <cstdint>
#include <memory>

#include "app/ShellParts.h"
#include "ui/AdminControlPanel.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelDress.h"

class ConferenceAdmSceneController4AdmPanel;

namespace qvui {

class AdminControlPanelController : public ::AdminControlPanelController, public ControlPanelCore {
 public:
  explicit AdminControlPanelController(ControlPanelSeams seams = ControlPanelSeams());
  ~AdminControlPanelController() override;

  ShellWindow* window() override { return m_Window.data(); }
  void showWindow() override;
  void close() override { Unload(); }
  void ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) override {
    ControlFeatureImpl(screenMirror);
  }
  ShellWindow* PanelWindow() override { return Load(); }
  ShellButton* PlayButton() override { return PlayShellButton(); }
  ShellButton* StopButton() override { return StopShellButton(); }
  void imPlay_Click() override { PlayClick(); }
  void imStop_Click() override { StopClick(); }

  // The disable-conference question; "Yes" stops this client's feature and leaves
  // conference control.
  void imClose_Click() override;
  void imRefresh_Click();
  void RefreshLed();
  void ExitSystem() { ExitSystemImpl(); }

  AdminControlPanel* Panel() const { return static_cast<AdminControlPanel*>(m_Window.data()); }
  const AdminPanelLayout& Layout() const { return m_Layout; }
  int32_t CurrentFeatureState() const { return m_FeatureState; }
  void setCurrentFeatureState(int32_t state) { m_FeatureState = state; }
  ConferenceAdmSceneController4AdmPanel* m_ConferenceAdmSceneController() const { return m_Scene.get(); }

 private:
  ControlPanelWindow* MakeWindow() override;
  void InitLayout() override;
  void ResetLanguage() override;
  bool SelectedAttendee(QString* joinerKey) const override;
  bool IsSelf(const QString& joinerKey) const override;
  void ApplyControlMode(int32_t mode) override;
  void ConnectOwnControls() override;

  std::unique_ptr<ConferenceAdmSceneController4AdmPanel> m_Scene;
  AdminPanelLayout m_Layout;
};

}  // namespace qvui
