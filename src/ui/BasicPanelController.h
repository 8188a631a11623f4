// The basic control panel's controller ("BasicControlPanel"): normal presentation
// and conference joiners. Its scene controllers: the basic one in control mode 0,
// the conference-admin one in mode 1 with the admin role, the conference-joiner
// one in mode 1 without it. It answers a receiver's request to present
// ("KZ_CMD_Replay") with a start of this client's feature.
//
// Ownership and threading: as ControlPanelCore (the GUI thread only).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "app/ShellParts.h"
#include "ui/BasicPanel.h"
#include "ui/ControlPanelCore.h"

class BasicSceneController;
class ConferenceAdmSceneController;
class ConferenceJoinerSceneController;

namespace qvui {

class BasicPanelController : public ::BasicPanelController, public ControlPanelCore {
 public:
  explicit BasicPanelController(ControlPanelSeams seams = ControlPanelSeams());
  ~BasicPanelController() override;

  // ShellWindowController / the shell's BasicPanelController.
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
  void CloseSessionWindows() override { CloseSessionWindowsImpl(); }
  void imMin_Click() override { ControlPanelCore::imMin_Click(); }
  int32_t StartMirrorwithResult() override { return ControlPanelCore::StartMirrorwithResult(); }
  void imConference_Click() override;
  void ExitSystem() override { ExitSystemImpl(); }
  // The attendee list's dongle buttons (they come with the attendee list).
  void FireClient(const QString& role) override;

  void imConnectStatus_Click() { imAbout_Click(); }
  void imLogo_Click() {}
  void imClose_Click() override;
  void RefreshLed();

  BasicPanel* Panel() const { return static_cast<BasicPanel*>(m_Window.data()); }
  int32_t LastPresenterIdx() const { return m_LastPresenterIdx; }
  void setLastPresenterIdx(int32_t index) { m_LastPresenterIdx = index; }
  bool LoginCodeShownAsPlainText() const { return m_LoginCodeShownAsPlainText; }
  BasicSceneController* m_BasicSceneController() const { return m_Basic.get(); }
  ConferenceAdmSceneController* m_ConferenceAdmSceneController() const { return m_Adm.get(); }
  ConferenceJoinerSceneController* m_ConferenceJoinerSceneController() const { return m_Joiner.get(); }

  // Attendee list (ControlPanelAttendees.cpp): the combo box of joiner ids, the
  // dongle's client buttons.
  void AddJoiners(const QStringList& joinerIds) override;
  void RemoveJoiners(const QStringList& joinerIds) override;
  void RefreshAttendeeList() override;
  int32_t GetJoinerIndex(const QString& role) const override;
  // The combo box's action.
  void OnAttendeeSelected();
  // Presses the admin panel's stop button while it presents and may stop.
  void StopPresenters();
  // Selects row |index| of the admin panel's table and presses its play button,
  // unless |index| is the last presenter's (which only forgets it).
  void PlayPresenter(int32_t index);
  // The combo box's items, in order.
  QStringList AttendeeEntries() const;

 private:
  ControlPanelWindow* MakeWindow() override;
  void InitLayout() override;
  void ResetLanguage() override;
  bool SelectedAttendee(QString* joinerKey) const override;
  bool IsSelf(const QString& joinerKey) const override;
  void ApplyControlMode(int32_t mode) override;
  void ConnectOwnControls() override;
  // Attendee list (ControlPanelAttendees.cpp).
  void ConnectAttendeeList();

  std::unique_ptr<BasicSceneController> m_Basic;
  std::unique_ptr<ConferenceAdmSceneController> m_Adm;
  std::unique_ptr<ConferenceJoinerSceneController> m_Joiner;
  int32_t m_LastPresenterIdx = -1;
  bool m_LoginCodeShownAsPlainText = true;
};

}  // namespace qvui
