/*
 * Drives the control panels through repeated runs: play and stop, play and stop for the attendees
 * in turn, and selecting attendees in turn for preview. A button press sets up a run and takes its
 * first step; after that a repeating timer calls CheckState, which moves the run on from the last
 * feature status an event reported. That status comes from the server or from one joiner, and
 * FollowServer and FollowJoiner swap the subscription so that both are not heard at once. The runs
 * share their counters, row and timer, so one runs at a time. Panel actions go through
 * Progressing, which keeps timer ticks out while an action is still at work.
 */
#include "ui/SelfTestWinController.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCJoiner.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/BasicPanelController.h"

namespace qvui {

namespace {

constexpr char kStatusHandler[] = "OnMirrorStatusChange:";
// Bounds the fields twice: as the validator's upper limit and as the clamp in FieldCount.
constexpr int kMaxCount = 1000000;

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

// The shell's panels: the product's controllers over the server object.
class ProductPanels : public SelfTestPanels {
 public:
  // The shared pointers keep the server and the controllers alive for as long as the tests may
  // drive them. Either panel may be null, and the methods then answer with false, 0, an empty name
  // or -1; the server may not, since it is used without a check.
  ProductPanels(std::shared_ptr<OVCServer> server, std::shared_ptr<BasicPanelController> basic,
                std::shared_ptr<AdminControlPanelController> admin)
      : m_Server(std::move(server)), m_Basic(std::move(basic)), m_Admin(std::move(admin)) {}

  bool PanelVisible(int32_t type) override {
    ::ControlPanelController* panel = Panel(type);
    ShellWindow* window = panel != nullptr ? panel->window() : nullptr;
    return window != nullptr && window->isVisible();
  }
  int32_t StartMirrorwithResult(int32_t type) override {
    if (type == kBasic && m_Basic != nullptr) return m_Basic->StartMirrorwithResult();
    if (type == kAdmin && m_Admin != nullptr) return m_Admin->StartMirrorwithResult();
    // A negative result is what StartPlay and StartAttendee read as a failed start, so a missing
    // panel is logged like one.
    return -1;
  }
  void PressStop(int32_t type) override {
    if (::ControlPanelController* panel = Panel(type)) panel->imStop_Click();
  }
  int64_t AttendeeCount() override {
    return m_Admin != nullptr ? m_Admin->AttendeeModel()->rowCount() : 0;
  }
  QString GetJoinerName(int64_t row) override { return m_Admin != nullptr ? m_Admin->GetJoinerName(row) : QString(); }
  bool IsAdminInAttendedList(int64_t row) override {
    return m_Admin != nullptr && m_Admin->IsAdminInAttendedList(row);
  }
  void SelectAttendeeRow(int64_t row) override {
    if (m_Admin != nullptr) m_Admin->SelectAttendeeRow(row);
  }
  OVCEvent& ServerFeatureStatusChanged() override { return m_Server->FeatureStatusChanged(); }
  std::shared_ptr<OVCJoiner> Joiner(const QString& joinerId) override {
    const auto found = m_Server->Joiners().find(joinerId);
    // Null for an id the server does not hold; StartAttendee then stays with the server's status.
    return found != m_Server->Joiners().end() ? found->second : nullptr;
  }

 private:
  ::ControlPanelController* Panel(int32_t type) const {
    if (type == kBasic) return m_Basic.get();
    if (type == kAdmin) return m_Admin.get();
    return nullptr;
  }

  const std::shared_ptr<OVCServer> m_Server;
  const std::shared_ptr<BasicPanelController> m_Basic;
  const std::shared_ptr<AdminControlPanelController> m_Admin;
};

}  // namespace

std::unique_ptr<SelfTestPanels> MakeSelfTestPanels(std::shared_ptr<OVCServer> server,
                                                   std::shared_ptr<::BasicPanelController> basicPanel,
                                                   std::shared_ptr<::AdminControlPanelController> adminPanel) {
  // ProductPanels needs a server, so without one there are no panels at all, and PressRunButton
  // then starts nothing.
  if (server == nullptr) return nullptr;
  return std::make_unique<ProductPanels>(std::move(server),
                                         std::dynamic_pointer_cast<BasicPanelController>(basicPanel),
                                         std::dynamic_pointer_cast<AdminControlPanelController>(adminPanel));
}

// Joins a plain widget to the shell's window type, so the same object can be handed out by
// window() as a ShellWindow and by SelfTestWin() as a QWidget.
class SelfTestWinController::Window : public ShellWindowWidget<QWidget> {
 public:
  using ShellWindowWidget<QWidget>::ShellWindowWidget;
};

SelfTestWinController::SelfTestWinController() : SelfTestWinController(Options()) {}

SelfTestWinController::SelfTestWinController(Options options) : m_Options(std::move(options)) {
  // Repeats until a run ends. The timer is not started here but in PressRunButton.
  m_Timer.setSingleShot(false);
  QObject::connect(&m_Timer, &QTimer::timeout, [this] { CheckState(); });
}

SelfTestWinController::~SelfTestWinController() {
  // The timer and both event handlers call back into this object, so they are silenced before the
  // window and the members go.
  m_Timer.stop();
  m_PresenterStatus.Reset();
  m_ServerStatus.Reset();
  delete m_Window.data();
}

void SelfTestWinController::SetPanel(std::shared_ptr<::BasicPanelController> basicPanel,
                                     std::shared_ptr<::AdminControlPanelController> adminPanel) {
  QV_DCHECK_ON_GUI_THREAD();
  m_Timer.stop();
  m_Test = 0;
  if (m_Panels != nullptr) {
    // The old subscriptions are dropped before the panels they were made through are replaced.
    m_PresenterStatus.Reset();
    m_ServerStatus.Reset();
  }
  m_Presenter.reset();
  // Cleared so that FollowServer below subscribes anew; left true, it would return early and no
  // status would arrive from the new panels' server.
  m_FollowingServer = false;
  // A factory given in the options takes the place of the product's panels, which otherwise work
  // on the default server.
  m_Panels = m_Options.panels
                 ? m_Options.panels(std::move(basicPanel), std::move(adminPanel))
                 : MakeSelfTestPanels(OVCServer::defaultOVCServer(), std::move(basicPanel), std::move(adminPanel));
  if (m_Panels != nullptr) FollowServer();
}

ShellWindow* SelfTestWinController::window() { return m_Window.data(); }

QWidget* SelfTestWinController::SelfTestWin() {
  // The window is made on first use and again after close() has deleted it, so callers need not
  // care whether it exists.
  if (m_Window == nullptr) MakeWindow();
  return m_Window.data();
}

void SelfTestWinController::showWindow() {
  QV_DCHECK_ON_GUI_THREAD();
  SelfTestWin();
  m_Window->makeKeyAndOrderFront();
}

void SelfTestWinController::close() {
  QV_DCHECK_ON_GUI_THREAD();
  // A run does not outlive its window.
  m_Timer.stop();
  m_Test = 0;
  m_State = 0;
  delete m_Window.data();
  // The controls went with it; the next showing makes them again.
  for (QLineEdit** field : {&m_imPlayStopLoopCount, &m_imAttendedListPlayStopLoopCount,
                            &m_imAttendedListPlayStopInterval, &m_imAttendeeListPreviewLoopCount,
                            &m_imAttendeeListPreviewInterval}) {
    *field = nullptr;
  }
  // RunButton and RunMessage hand these pointers out, and their users test them for null; a
  // pointer left over from the deleted window would pass that test.
  for (QLabel** label : {&m_imPlayStopMessage, &m_imAttendedListPlayStopMessage, &m_imAttendeeListPreviewMessage}) {
    *label = nullptr;
  }
  for (QPushButton** button : {&m_ButtonOk, &m_imAttendedListPlayStopBtn, &m_imAttendeeListPreview_Btn}) {
    *button = nullptr;
  }
}

void SelfTestWinController::MakeWindow() {
  auto* window = new Window();
  window->setObjectName(QStringLiteral("SelfTestWin"));
  window->setWindowTitle(QStringLiteral("Self Test"));
  // Qt must not delete the window by itself when it is closed: close() and the destructor do that,
  // and close() also clears the control pointers.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* rows = new QVBoxLayout(window);
  auto field = [window](const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, window);
    edit->setObjectName(QLatin1String(name));
    // Limits typing to 0 up to kMaxCount but still lets the field be left empty, which FieldCount
    // reads as 0.
    edit->setValidator(new QIntValidator(0, kMaxCount, edit));
    return edit;
  };
  auto message = [window](const char* name) {
    auto* label = new QLabel(window);
    label->setObjectName(QLatin1String(name));
    // The message can contain a joiner's name, which QLabel would otherwise show as rich text if
    // it looked like markup.
    label->setTextFormat(Qt::PlainText);
    return label;
  };
  auto button = [window](const char* name, std::function<void()> click) {
    auto* pushButton = new QPushButton(QStringLiteral("OK"), window);
    pushButton->setObjectName(QLatin1String(name));
    QObject::connect(pushButton, &QPushButton::clicked, window, std::move(click));
    return pushButton;
  };
  // Lays out one test's controls in a box. Without a |pause| field the interval column is left
  // out, as for play and stop, which has no rows to stay on.
  auto group = [&](const QString& title, QLineEdit* count, QLineEdit* pause, QLabel* text, QPushButton* run) {
    auto* box = new QGroupBox(title, window);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Count"), box), 0, 0);
    grid->addWidget(count, 0, 1);
    if (pause != nullptr) {
      grid->addWidget(new QLabel(QStringLiteral("Interval"), box), 0, 2);
      grid->addWidget(pause, 0, 3);
    }
    grid->addWidget(run, 0, 4);
    grid->addWidget(text, 1, 0, 1, 5);
    rows->addWidget(box);
  };
  m_imPlayStopLoopCount = field("imPlayStopLoopCount", QStringLiteral("10"));
  m_imPlayStopMessage = message("imPlayStopMessage");
  m_ButtonOk = button("ButtonOk", [this] { btnOKClick(); });
  group(QStringLiteral("Play / Stop"), m_imPlayStopLoopCount, nullptr, m_imPlayStopMessage, m_ButtonOk);
  m_imAttendedListPlayStopLoopCount = field("imAttendedListPlayStopLoopCount", QStringLiteral("10"));
  // An interval of 0 means the run moves to the next row at the first tick that allows it.
  m_imAttendedListPlayStopInterval = field("imAttendedListPlayStopInterval", QStringLiteral("0"));
  m_imAttendedListPlayStopMessage = message("imAttendedListPlayStopMessage");
  m_imAttendedListPlayStopBtn = button("imAttendedListPlayStopBtn", [this] { imAttendedListPlayStopBtn_Click(); });
  group(QStringLiteral("Attendee Play / Stop"), m_imAttendedListPlayStopLoopCount, m_imAttendedListPlayStopInterval,
        m_imAttendedListPlayStopMessage, m_imAttendedListPlayStopBtn);
  m_imAttendeeListPreviewLoopCount = field("imAttendeeListPreviewLoopCount", QStringLiteral("10"));
  m_imAttendeeListPreviewInterval = field("imAttendeeListPreviewInterval", QStringLiteral("0"));
  m_imAttendeeListPreviewMessage = message("imAttendeeListPreviewMessage");
  m_imAttendeeListPreview_Btn = button("imAttendeeListPreview_Btn", [this] { imAttendeeListPreviewBtn_Click(); });
  group(QStringLiteral("Attendee Preview"), m_imAttendeeListPreviewLoopCount, m_imAttendeeListPreviewInterval,
        m_imAttendeeListPreviewMessage, m_imAttendeeListPreview_Btn);
  window->resize(520, 300);
  m_Window = window;
}

int32_t SelfTestWinController::FieldCount(const QLineEdit* field) {
  if (field == nullptr) return 0;
  bool ok = false;
  const qlonglong value = field->text().trimmed().toLongLong(&ok);
  // Empty text, text that is no number, zero and negative numbers all give 0. For a count this
  // refuses the run; for an interval it means no pause. Larger numbers are cut: 2000000 gives
  // 1000000.
  if (!ok || value <= 0) return 0;
  return static_cast<int32_t>(std::min<qlonglong>(value, kMaxCount));
}

QPushButton* SelfTestWinController::RunButton(int32_t test) const {
  // The test numbers used throughout: 1 is play and stop, 2 is attendee play and stop, 3 is
  // attendee preview. With 0, no run, there is no button.
  switch (test) {
    case 1:
      return m_ButtonOk;
    case 2:
      return m_imAttendedListPlayStopBtn;
    case 3:
      return m_imAttendeeListPreview_Btn;
    default:
      return nullptr;
  }
}

QLabel* SelfTestWinController::RunMessage(int32_t test) const {
  switch (test) {
    case 1:
      return m_imPlayStopMessage;
    case 2:
      return m_imAttendedListPlayStopMessage;
    case 3:
      return m_imAttendeeListPreviewMessage;
    default:
      return nullptr;
  }
}

// Runs a panel action with m_Progressing set and passes its result on, if it has one. The flag is
// a plain bool and not a count, so calls must not be nested: the inner one would clear it while
// the outer action is still at work.
template <class Action>
auto SelfTestWinController::Progressing(Action action) {
  // A panel action may wait for its job with the loop pumping: a tick inside it
  // sees the flag and does nothing.
  m_Progressing = true;
  if constexpr (std::is_void_v<decltype(action())>) {
    action();
    m_Progressing = false;
  } else {
    auto result = action();
    m_Progressing = false;
    return result;
  }
}

// ---- Buttons ----

void SelfTestWinController::btnOKClick() { PressRunButton(1); }

void SelfTestWinController::imAttendedListPlayStopBtn_Click() { PressRunButton(2); }

void SelfTestWinController::imAttendeeListPreviewBtn_Click() { PressRunButton(3); }

void SelfTestWinController::PressRunButton(int32_t test) {
  QV_DCHECK_ON_GUI_THREAD();
  SelfTestWin();
  QPushButton* const button = RunButton(test);
  if (m_Test == test) {
    // A second press on the running test's button is just a request. CheckState ends the run at a
    // later tick, so a feature that is running gets stopped first.
    m_UserStop = true;
    button->setText(QStringLiteral("Stopping"));
    return;
  }
  if (m_Panels == nullptr) return;
  // The attendees' runs drive the admin panel's table.
  if (test != 1 && !m_Panels->PanelVisible(SelfTestPanels::kAdmin)) return;
  QLineEdit* const countField = test == 1   ? m_imPlayStopLoopCount
                                : test == 2 ? m_imAttendedListPlayStopLoopCount
                                            : m_imAttendeeListPreviewLoopCount;
  QLineEdit* const pauseField = test == 1   ? nullptr
                                : test == 2 ? m_imAttendedListPlayStopInterval
                                            : m_imAttendeeListPreviewInterval;
  const int32_t count = FieldCount(countField);
  // StartRun comes last in this condition, so a missing count leaves the shared run state
  // untouched. It also refuses while another test is running.
  if (count <= 0 || !StartRun(test, count, FieldCount(pauseField))) return;
  if (test == 1) {
    // The basic panel is preferred when both are visible.
    if (m_Panels->PanelVisible(SelfTestPanels::kBasic)) {
      m_PanelType = SelfTestPanels::kBasic;
    } else if (m_Panels->PanelVisible(SelfTestPanels::kAdmin)) {
      m_PanelType = SelfTestPanels::kAdmin;
    }
    StartPlay();
  } else if (test == 2) {
    StartAttendee();
  } else {
    m_PanelType = SelfTestPanels::kAdmin;
    SelectRowForPreview();
  }
  // The first step has just been taken, but m_Reached is raised below, hence the + 1.
  ShowProgress(m_Reached + 1);
  button->setText(QStringLiteral("Stop"));
  ++m_Reached;
  // m_State is 1 after a start or a selection, 2 after a stop was pressed and 0 without a run.
  m_State = 1;
  // Started after the first step, which may itself wait with the loop running. The preview has its
  // own tick length, since it does not wait for a feature status.
  m_Timer.start(test == 3 ? m_Options.previewTickMs : m_Options.playStopTickMs);
}

bool SelfTestWinController::StartRun(int32_t test, int32_t count, int32_t pause) {
  if (m_Panels == nullptr) return false;
  if (m_Test != 0) {
    // The runs share their counters, row and timer: one at a time.
    LOG(LS_WARNING) << "self test " << m_Test << " is running; test " << test << " not started";
    return false;
  }
  // Clears what the previous run left behind, above all its stop request, which would end the new
  // run at its first idle tick.
  m_UserStop = false;
  m_Test = test;
  m_Asked = count;
  m_Reached = 0;
  m_Pause = pause;
  m_PauseCounter = 0;
  m_Row = 0;
  return true;
}

void SelfTestWinController::EndRun() {
  LOG(LS_INFO) << "Stop test!!!";
  m_Timer.stop();
  // The button and the message are looked up by m_Test, so it may be cleared only after them.
  if (QPushButton* button = RunButton(m_Test)) button->setText(QStringLiteral("OK"));
  if (QLabel* text = RunMessage(m_Test)) text->setText(QStringLiteral("Stopped!!!, Count:%1").arg(m_Reached));
  // A run that ends while it follows a joiner goes back to the server's status, so the next run
  // starts from there.
  if (m_Presenter != nullptr) FollowServer();
  m_Test = 0;
  m_State = 0;
}

void SelfTestWinController::ShowProgress(int32_t count) {
  QLabel* text = RunMessage(m_Test);
  if (text == nullptr) return;
  if (m_Test == 1) {
    text->setText(QStringLiteral("Running Count: %1").arg(count));
  } else {
    // The name is filled in last, so a "%1" inside it is not taken for a placeholder.
    text->setText(QStringLiteral("Running Count: %1, JoinerName : %2").arg(count).arg(m_Panels->GetJoinerName(m_Row)));
  }
}

// ---- Steps ----

void SelfTestWinController::StartPlay() {
  if (m_PanelType != SelfTestPanels::kBasic && m_PanelType != SelfTestPanels::kAdmin) return;
  const int32_t type = m_PanelType;
  // A failed start is logged and does not end the run: it counts as a turn, and the next idle tick
  // tries again.
  if (Progressing([&] { return m_Panels->StartMirrorwithResult(type); }) < 0) LOG(LS_ERROR) << "Start mirror failed";
}

void SelfTestWinController::StartAttendee() {
  m_PanelType = SelfTestPanels::kAdmin;
  // Begins from the server's status, which is also the right one for the admin's own row. For
  // another attendee the joiner's status replaces it below.
  FollowServer();
  if (m_Panels->AttendeeCount() == 0) return;
  const int64_t row = m_Row;
  const QString joinerId = m_Panels->GetJoinerName(row);
  if (!m_Panels->IsAdminInAttendedList(row)) {
    // Subscribed before the start, so that status changes arriving while the start is still at
    // work are not missed. The name shown in the row serves as the key of the lookup.
    if (std::shared_ptr<OVCJoiner> joiner = m_Panels->Joiner(joinerId)) FollowJoiner(joiner);
  }
  Progressing([&] { m_Panels->SelectAttendeeRow(row); });
  if (Progressing([&] { return m_Panels->StartMirrorwithResult(SelfTestPanels::kAdmin); }) < 0) {
    LOG(LS_ERROR) << "Start mirror failed";
    // After a failed start the joiner is no longer followed, and the server's status decides how
    // the run goes on.
    FollowServer();
  }
}

void SelfTestWinController::SelectRowForPreview() {
  if (m_Panels->AttendeeCount() == 0) return;
  const int64_t row = m_Row;
  // Selecting the row is the whole step; no mirror is started.
  Progressing([&] { m_Panels->SelectAttendeeRow(row); });
}

void SelfTestWinController::NextRow() {
  ++m_Row;
  // The table as it is now: past its last row (or a row it no longer has) the
  // pass is complete.
  if (m_Row >= m_Panels->AttendeeCount()) {
    m_Row = 0;
    ++m_Reached;
  }
}

bool SelfTestWinController::PausedOrNextRow() {
  LOG(LS_INFO) << "Play next!!!";
  // The attendee runs stay on a row for m_Pause ticks before the next.
  if (m_PauseCounter < m_Pause) {
    ++m_PauseCounter;
    return false;
  }
  m_PauseCounter = 0;
  NextRow();
  return true;
}

void SelfTestWinController::CheckState() {
  QV_DCHECK_ON_GUI_THREAD();
  // Covers a tick that finds no run or no panels to drive.
  if (m_Test == 0 || m_Panels == nullptr) {
    m_Timer.stop();
    return;
  }
  const char* check = m_Test == 1 ? "PlayStopTestCheckState" : "AttendedListPlayStopTestCheckState";
  LOG(LS_INFO) << check << " - m_FeatureState : " << m_Status << ", cmd progrssing : " << YesNo(m_Progressing);
  if (m_Progressing) return;
  // For play and stop, m_Reached counts starts. With a count of 3 the press makes the first, idle
  // ticks make two more, and the idle tick after the third stop ends the run.
  const bool done = m_Reached >= m_Asked || m_UserStop;
  // The preview does not look at the feature status, so a finished or stopped run ends at once.
  if (m_Test == 3) {
    if (done) return EndRun();
    if (!PausedOrNextRow()) return;
    SelectRowForPreview();
    ShowProgress(m_Reached);
    m_State = 1;
    return;
  }
  // Comes before |done| is acted on, so the last round and a run the user stopped also have their
  // feature stopped before the run ends.
  if (FeatureStatusOf(m_Status) == OVCFeatureStatus::kRunning) {
    LOG(LS_INFO) << "Stop feature!!!";
    const int32_t type = m_PanelType;
    Progressing([&] { m_Panels->PressStop(type); });
    m_State = 2;
    return;
  }
  // Neither running nor idle means a start or stop is still under way; the next tick looks again.
  if (FeatureStatusOf(m_Status) != OVCFeatureStatus::kIdle) return;
  if (m_Test == 1) {
    if (done) return EndRun();
    LOG(LS_INFO) << "Play next!!!";
    StartPlay();
    ShowProgress(m_Reached + 1);
    ++m_Reached;
    m_State = 1;
    return;
  }
  // The joiner's part is over once it is idle. Going back to the server here also covers the ticks
  // spent in the pause.
  if (m_Presenter != nullptr) FollowServer();
  if (done) return EndRun();
  if (!PausedOrNextRow()) return;
  StartAttendee();
  ShowProgress(m_Reached);
  m_State = 1;
}

// ---- Status ----

void SelfTestWinController::OnMirrorStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  // An event that does not decode leaves the last known status in place. The same handler serves
  // the server and a joiner; which one is heard depends on the subscription.
  if (const std::optional<OVCValueChange> change = DecodeValueChange(argument)) m_Status = change->newValue;
}

void SelfTestWinController::FollowServer() {
  if (m_Presenter != nullptr) {
    // The handler goes before the joiner's share, which keeps the joiner alive for as long as it
    // is subscribed to.
    m_PresenterStatus.Reset();
    m_Presenter.reset();
  }
  // Makes repeated calls harmless: a second subscription is not added. Switching does not read the
  // current status, so m_Status keeps its last value until the next event.
  if (m_FollowingServer) return;
  m_ServerStatus = m_Panels->ServerFeatureStatusChanged().AddHandler(
      this, kStatusHandler, [this](const QVariant& argument) { OnMirrorStatusChange(argument); });
  m_FollowingServer = true;
}

void SelfTestWinController::FollowJoiner(const std::shared_ptr<OVCJoiner>& joiner) {
  if (m_FollowingServer) {
    m_ServerStatus.Reset();
    m_FollowingServer = false;
  }
  // Ends the subscription to a former joiner before m_Presenter lets go of it.
  m_PresenterStatus.Reset();
  m_Presenter = joiner;
  m_PresenterStatus = m_Presenter->FeatureStatusChanged().AddHandler(
      this, kStatusHandler, [this](const QVariant& argument) { OnMirrorStatusChange(argument); });
}

}  // namespace qvui
