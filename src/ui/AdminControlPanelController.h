// The admin control panel's controller ("AdminControlPanel"): the conference
// administrator's panel. Its one scene controller is in charge only in conference
// control with the admin role; outside it status changes only update the panel's
// feature state. Closing it asks whether to leave conference control.
//
// Ownership and threading: as ControlPanelCore (the GUI thread only).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "app/ShellParts.h"
#include "ui/AdminControlPanel.h"
#include "ui/ControlPanelCore.h"
#include "ui/ControlPanelTables.h"

class ConferenceAdmSceneController4AdmPanel;
class JoinerPreviewer;
class QLabel;
class QTableView;

namespace qvui {

class AttendeeListModel;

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
  void CloseSessionWindows() override { CloseSessionWindowsImpl(); }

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

  // Attendee list (ControlPanelAttendees.cpp): the attendee table, its presenter
  // marks, the joiner count and the chosen attendee's preview.
  void AddJoiners(const QStringList& joinerIds) override;
  void RemoveJoiners(const QStringList& joinerIds) override;
  void RefreshAttendeeList() override;
  int32_t GetJoinerIndex(const QString& role) const override;
  void ChangeAttendeeStatusInAttendeeList(OVCJoiner* joiner, int32_t status) override;
  void PresenterLeds(int32_t status) override;
  static QString GetRoleEnumValueByString(const QString& joinerId);
  // "None" for -1 and for a row out of range.
  QString GetRoleEnumValueByIdx(int64_t index) const;
  // The presenter's role label; "Host" while this client presents.
  QString GetRoleEnumValue() const;
  static QString getSubString(const QString& joinerId);
  // The table's selection handler: the selected row becomes the chosen attendee.
  void tableViewSelectionDidChange();
  // Selects |row| alone, as a click would; false for a row out of range.
  bool SelectAttendeeRow(int64_t row);
  // For the self-test window: the table, a row's "JoinerID" (empty out of range),
  // whether a row is the own record.
  QTableView* GetAttendedList() const;
  QString GetJoinerName(int64_t index) const;
  bool IsAdminInAttendedList(int64_t index) const;
  int32_t m_indexSelectedAttendee() const { return m_OwnRow; }
  // The attendee rows (dictionaries with "JoinerID", the table model's data), the
  // chosen row (kNoRow for none) and the administrator's own entry.
  const QVariantList& m_Attendees() const { return m_AttendeeRows; }
  size_t m_AdmPanel_UserIndex() const { return m_UserIndex; }
  const QString& m_AdmNameInAttendeeList() const { return m_OwnEntry; }
  // Renames the own entry: status changes of this client look for that row.
  void setAdmNameInAttendeeList(const QString& entry) { m_OwnEntry = entry; }
  AttendeeListModel* AttendeeModel() const { return m_AttendeeModel.get(); }
  // The row's presenter mark (its cell's image view); null while the table shows
  // no cell for it.
  QLabel* AttendeeMark(int64_t row) const;
  QString JoinerCountText() const;
  // The cached previewer of |joinerId|, else a new one (cached); null when it
  // cannot be made.
  JoinerPreviewer* GetDesktopPreviewer(const QString& joinerId);
  // Drops |joinerId|'s previewer, stopped and no longer current first.
  void RemoveDesktopPreviewer(const QString& joinerId);
  JoinerPreviewer* m_pCurrentPreviewer() const { return m_CurrentPreviewer; }
  bool HasCurrentPreviewer() const { return m_CurrentPreviewer != nullptr; }
  size_t PreviewerCount() const { return m_pDesktopPreviewers.size(); }

 private:
  void ConnectAttendeeTable();
  void MakeAttendeeCells(int first, int last);
  void UpdateJoinerCount();
  int FindAttendeeRow(const QString& joinerId) const;
  void ChooseAttendee(int row);
  // Selects the chosen row in the table (none: no selection), quietly.
  void ShowChosenRow();
  // The chosen attendee's preview.
  void StopCurrentPreviewer();
  bool StartPreviewer(const QString& joinerId);
  void DropPreviewer(const QString& joinerId);
  void RefreshCurrentPreviewer();

  QVariantList m_AttendeeRows;
  size_t m_UserIndex = kNoRow;
  QString m_OwnEntry;
  std::unique_ptr<AttendeeListModel> m_AttendeeModel;
  int32_t m_OwnRow = -1;
  std::map<QString, std::unique_ptr<JoinerPreviewer>> m_pDesktopPreviewers;
  JoinerPreviewer* m_CurrentPreviewer = nullptr;
  // Counts the choices: a previewer made while the main loop turned is started
  // only if no other choice came meanwhile.
  uint64_t m_Choice = 0;
  // Rows are being added, removed or replaced: the view's selection reports wait.
  bool m_RowsChanging = false;

 private:
  ControlPanelWindow* MakeWindow() override;
  void InitLayout() override;
  void ResetLanguage() override;
  bool SelectedAttendee(QString* joinerKey) const override;
  bool IsSelf(const QString& joinerKey) const override;
  void ApplyControlMode(int32_t mode) override;
  void ConnectOwnControls() override;
  // Stops the chosen attendee's preview, and an open still pending starts none
  // when it returns (its previewer stays cached).
  void LeavingAdminRole() override;

  std::unique_ptr<ConferenceAdmSceneController4AdmPanel> m_Scene;
  AdminPanelLayout m_Layout;
};

}  // namespace qvui
