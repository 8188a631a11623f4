// The self-test window ("SelfTestWinController"): a tester's tool that repeats
// three runs over the control panels as a user would drive them.
//   run 1  this client's mirroring: start, wait for running, stop, wait for idle,
//          as often as asked;
//   run 2  each attendee of the admin panel presented in turn (row by row);
//   run 3  each attendee's preview in turn (the row selected).
// Each run is a state machine on the GUI thread, advanced by a repeating timer
// (1 s for runs 1 and 2, 0.1 s for run 3); the panels' actions are called
// directly, with m_bCMDProgressing set around each, so a check that fires inside
// an action's own wait (a start waits for its job) does nothing. One run at a time:
// another run's button is refused while one goes. The feature status comes from
// the server object's FeatureStatusChanged, or from the presenting joiner's during
// run 2. Rows are bounds-checked against the table as it is at each step (a table
// that shrank wraps to row 0). Timers stop when the window goes.
//
// Counting: run 1 with count N starts mirroring N times; runs 2 and 3 with count N
// go through all rows N - 1 times, then act on row 0 once more; a pause of P waits
// P further ticks before each next row.
//
// Threading: the GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/OVCEvent.h"
#include "app/ShellParts.h"
#include "ui/ShellWindowWidget.h"

class OVCEvent;
class OVCJoiner;
class OVCServer;
class QLabel;
class QLineEdit;
class QPushButton;
class QVariant;
class QWidget;

namespace qvui {

// What the runs drive: the panels as a user sees them.
class SelfTestPanels {
 public:
  static constexpr int32_t kBasic = 1;
  static constexpr int32_t kAdmin = 2;

  virtual ~SelfTestPanels() = default;
  virtual bool PanelVisible(int32_t type) = 0;
  // The panel's start: 0 started, negative on failure.
  virtual int32_t StartMirrorwithResult(int32_t type) = 0;
  virtual void PressStop(int32_t type) = 0;
  // The admin panel's attendee table.
  virtual int64_t AttendeeCount() = 0;
  virtual QString GetJoinerName(int64_t row) = 0;
  virtual bool IsAdminInAttendedList(int64_t row) = 0;
  // Selects the row alone, as a click would (the panel previews it).
  virtual void SelectAttendeeRow(int64_t row) = 0;
  // The server object's feature status event, and its joiner of an id (null when
  // it has none).
  virtual OVCEvent& ServerFeatureStatusChanged() = 0;
  virtual std::shared_ptr<OVCJoiner> Joiner(const QString& joinerId) = 0;
};

// The product's panels (the shell's objects) over the server object.
std::unique_ptr<SelfTestPanels> MakeSelfTestPanels(std::shared_ptr<OVCServer> server,
                                                   std::shared_ptr<::BasicPanelController> basicPanel,
                                                   std::shared_ptr<::AdminControlPanelController> adminPanel);

class SelfTestWinController : public ::SelfTestWinController {
 public:
  struct Options {
    int playStopTickMs = 1000;  // runs 1 and 2
    int previewTickMs = 100;    // run 3
    // Empty: the product's panels over the process-wide server object.
    std::function<std::unique_ptr<SelfTestPanels>(std::shared_ptr<::BasicPanelController>,
                                                  std::shared_ptr<::AdminControlPanelController>)>
        panels;
  };

  SelfTestWinController();
  explicit SelfTestWinController(Options options);
  ~SelfTestWinController() override;
  SelfTestWinController(const SelfTestWinController&) = delete;
  SelfTestWinController& operator=(const SelfTestWinController&) = delete;

  // ::SelfTestWinController
  void SetPanel(std::shared_ptr<::BasicPanelController> basicPanel,
                std::shared_ptr<::AdminControlPanelController> adminPanel) override;
  ShellWindow* window() override;
  void showWindow() override;
  void close() override;

  // The runs' buttons.
  void btnOKClick();
  void imAttendedListPlayStopBtn_Click();
  void imAttendeeListPreviewBtn_Click();
  // One tick of the running run's timer (the tests call it as the timer would).
  void CheckState();
  // Counts a pause tick (false), or moves to the next row (true).
  bool PausedOrNextRow();
  // The status handler: stores the event's new status ([sender, old, new]).
  void OnMirrorStatusChange(const QVariant& argument);

  // Controls, made with the window.
  QWidget* SelfTestWin();
  QLineEdit* imPlayStopLoopCount() const { return m_imPlayStopLoopCount; }
  QLabel* imPlayStopMessage() const { return m_imPlayStopMessage; }
  QPushButton* ButtonOk() const { return m_ButtonOk; }
  QLineEdit* imAttendedListPlayStopLoopCount() const { return m_imAttendedListPlayStopLoopCount; }
  QLineEdit* imAttendedListPlayStopInterval() const { return m_imAttendedListPlayStopInterval; }
  QLabel* imAttendedListPlayStopMessage() const { return m_imAttendedListPlayStopMessage; }
  QPushButton* imAttendedListPlayStopBtn() const { return m_imAttendedListPlayStopBtn; }
  QLineEdit* imAttendeeListPreviewLoopCount() const { return m_imAttendeeListPreviewLoopCount; }
  QLineEdit* imAttendeeListPreviewInterval() const { return m_imAttendeeListPreviewInterval; }
  QLabel* imAttendeeListPreviewMessage() const { return m_imAttendeeListPreviewMessage; }
  QPushButton* imAttendeeListPreview_Btn() const { return m_imAttendeeListPreview_Btn; }

  // State, for the tests.
  int32_t m_CurrentTest() const { return m_Test; }
  int32_t m_PlayStopLoopCurrentCount() const { return m_Reached; }
  int64_t m_indexSelectedAttendee() const { return m_Row; }
  int32_t m_CurrentPanelType() const { return m_PanelType; }
  int32_t m_FeatureState() const { return m_Status; }
  bool m_bCMDProgressing() const { return m_Progressing; }
  bool TimerActive() const { return m_Timer.isActive(); }

 private:
  class Window;

  void MakeWindow();
  // A field's whole number: 0 when empty, not a number or not above 0.
  static int32_t FieldCount(const QLineEdit* field);
  // A run's button: starts the run, or asks the running one to stop.
  void PressRunButton(int32_t test);
  bool StartRun(int32_t test, int32_t count, int32_t pause);
  void EndRun();
  void StartPlay();
  void StartAttendee();
  void SelectRowForPreview();
  void NextRow();
  void FollowServer();
  void FollowJoiner(const std::shared_ptr<OVCJoiner>& joiner);
  void ShowProgress(int32_t count);
  QPushButton* RunButton(int32_t test) const;
  QLabel* RunMessage(int32_t test) const;
  template <class Action>
  auto Progressing(Action action);

  Options m_Options;
  std::unique_ptr<SelfTestPanels> m_Panels;
  QPointer<Window> m_Window;
  QTimer m_Timer;
  int32_t m_Test = 0;
  int32_t m_Asked = 0;
  int32_t m_Reached = 0;
  int32_t m_Pause = 0;
  int32_t m_PauseCounter = 0;
  int64_t m_Row = -1;
  int32_t m_PanelType = 0;
  int32_t m_Status = 5;
  int32_t m_State = 0;
  bool m_Progressing = false;
  bool m_UserStop = false;
  std::shared_ptr<OVCJoiner> m_Presenter;
  bool m_FollowingServer = false;
  // The status handler on the presenter's event, or on the server's.
  OVCEvent::Subscription m_PresenterStatus;
  OVCEvent::Subscription m_ServerStatus;

  QLineEdit* m_imPlayStopLoopCount = nullptr;
  QLabel* m_imPlayStopMessage = nullptr;
  QPushButton* m_ButtonOk = nullptr;
  QLineEdit* m_imAttendedListPlayStopLoopCount = nullptr;
  QLineEdit* m_imAttendedListPlayStopInterval = nullptr;
  QLabel* m_imAttendedListPlayStopMessage = nullptr;
  QPushButton* m_imAttendedListPlayStopBtn = nullptr;
  QLineEdit* m_imAttendeeListPreviewLoopCount = nullptr;
  QLineEdit* m_imAttendeeListPreviewInterval = nullptr;
  QLabel* m_imAttendeeListPreviewMessage = nullptr;
  QPushButton* m_imAttendeeListPreview_Btn = nullptr;
};

}  // namespace qvui
