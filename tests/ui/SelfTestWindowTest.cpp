// The self-test window over scripted panels: the three runs' steps and counts,
// the tester's stop, one run at a time, checks inside an action's own wait, a
// table shrinking under a run, and the timer driving a run to its end.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/OVCEvent.h"
#include "app/OVCJoiner.h"
#include "core/RunLoopWaitUntil.h"
#include "support/ui/ScreenProbe.h"
#include "ui/QtTestApp.h"
#include "ui/SelfTestWinController.h"
#include "ui/XcbTestApp.h"

namespace self_test_window_test {
namespace {

using qvui::SelfTestPanels;
using Steps = std::vector<std::string>;

class ScriptedPanels : public SelfTestPanels {
 public:
  explicit ScriptedPanels(Steps* steps) : steps_(steps) {}

  bool PanelVisible(int32_t type) override { return type == kBasic ? basicVisible : adminVisible; }
  int32_t StartMirrorwithResult(int32_t type) override {
    steps_->push_back("start " + std::to_string(type));
    if (duringAction) duringAction();
    return startAnswer;
  }
  void PressStop(int32_t type) override {
    steps_->push_back("stop " + std::to_string(type));
    if (duringAction) duringAction();
  }
  int64_t AttendeeCount() override { return static_cast<int64_t>(rows.size()); }
  QString GetJoinerName(int64_t row) override {
    if (row < 0 || row >= AttendeeCount()) {
      ++outOfRange;
      return QString();
    }
    return rows[static_cast<size_t>(row)];
  }
  bool IsAdminInAttendedList(int64_t row) override { return row == ownRow; }
  void SelectAttendeeRow(int64_t row) override {
    if (row < 0 || row >= AttendeeCount()) ++outOfRange;
    steps_->push_back("select " + std::to_string(row));
  }
  OVCEvent& ServerFeatureStatusChanged() override { return server; }
  std::shared_ptr<OVCJoiner> Joiner(const QString& joinerId) override {
    const auto found = joiners.find(joinerId);
    return found != joiners.end() ? found->second : nullptr;
  }

  bool basicVisible = true;
  bool adminVisible = true;
  int32_t startAnswer = 0;
  std::vector<QString> rows;
  int64_t ownRow = -1;
  int outOfRange = 0;
  std::function<void()> duringAction;
  OVCEvent server;
  std::map<QString, std::shared_ptr<OVCJoiner>> joiners;

 private:
  Steps* steps_;
};

class SelfTestWindowTest : public uitest::QtTestApp {
 protected:
  void TearDown() override {
    tester_.reset();
    QtTestApp::TearDown();
  }
  // Ticks only when the test says (an hour between the timer's own).
  void Make(int tickMs = 3600 * 1000) {
    qvui::SelfTestWinController::Options options;
    options.playStopTickMs = tickMs;
    options.previewTickMs = tickMs;
    options.panels = [this](std::shared_ptr<BasicPanelController>, std::shared_ptr<AdminControlPanelController>) {
      auto panels = std::make_unique<ScriptedPanels>(&steps_);
      panels_ = panels.get();
      return panels;
    };
    tester_ = std::make_unique<qvui::SelfTestWinController>(options);
    tester_->SetPanel(nullptr, nullptr);
    tester_->SelfTestWin();
  }
  void ServerStatus(int32_t status) {
    panels_->server.Raise(QVariantList{QVariant(), 0, status});
  }
  std::shared_ptr<OVCJoiner> AddJoiner(const QString& id) {
    auto joiner = std::make_shared<OVCJoiner>(id, std::weak_ptr<QVPBCAppleTranslator>(), std::weak_ptr<OVCServer>(),
                                              10, PBCCommandAssistant::Options());
    panels_->joiners[id] = joiner;
    return joiner;
  }
  std::string Text(const QLabel* label) const { return label->text().toStdString(); }

  Steps steps_;
  ScriptedPanels* panels_ = nullptr;
  std::unique_ptr<qvui::SelfTestWinController> tester_;
};

// Run 1 with 3: start, stop when running, start again when idle, three times, then
// "Stopped!!!, Count:3"; a tick while the start is still pending does nothing.
TEST_F(SelfTestWindowTest, PlayStopRunStartsAsOftenAsAsked) {
  Make();
  panels_->adminVisible = false;
  tester_->imPlayStopLoopCount()->setText(QStringLiteral("3"));
  tester_->ButtonOk()->click();
  EXPECT_EQ(tester_->m_CurrentTest(), 1);
  EXPECT_EQ(tester_->m_CurrentPanelType(), SelfTestPanels::kBasic);
  EXPECT_EQ(Text(tester_->imPlayStopMessage()), "Running Count: 1");
  EXPECT_EQ(tester_->ButtonOk()->text(), QStringLiteral("Stop"));
  EXPECT_TRUE(tester_->TimerActive());
  for (int play = 1; play <= 3; ++play) {
    ServerStatus(1);
    tester_->CheckState();  // starting: nothing
    ServerStatus(2);
    tester_->CheckState();  // running: stop
    ServerStatus(5);
    tester_->CheckState();  // idle: the next start, or the end
  }
  EXPECT_EQ(steps_, (Steps{"start 1", "stop 1", "start 1", "stop 1", "start 1", "stop 1"}));
  EXPECT_EQ(Text(tester_->imPlayStopMessage()), "Stopped!!!, Count:3");
  EXPECT_EQ(tester_->ButtonOk()->text(), QStringLiteral("OK"));
  EXPECT_EQ(tester_->m_CurrentTest(), 0);
  EXPECT_FALSE(tester_->TimerActive());
}

// Counts that start nothing: empty, not a number, 0, negative.
TEST_F(SelfTestWindowTest, CountsThatStartNothing) {
  Make();
  for (const char* count : {"", "abc", "0", "-2"}) {
    SCOPED_TRACE(count);
    tester_->imPlayStopLoopCount()->setText(QString::fromLatin1(count));
    tester_->imAttendedListPlayStopLoopCount()->setText(QString::fromLatin1(count));
    tester_->imAttendeeListPreviewLoopCount()->setText(QString::fromLatin1(count));
    tester_->btnOKClick();
    tester_->imAttendedListPlayStopBtn_Click();
    tester_->imAttendeeListPreviewBtn_Click();
    EXPECT_EQ(tester_->m_CurrentTest(), 0);
    EXPECT_TRUE(steps_.empty());
    EXPECT_FALSE(tester_->TimerActive());
  }
}

// The tester's stop shows "Stopping"; the run ends at the next idle check. Another
// run's button is refused meanwhile, and a check inside a panel action's own wait
// does nothing.
TEST_F(SelfTestWindowTest, StopRefusalAndChecksInsideAnAction) {
  Make();
  panels_->rows = {QStringLiteral("own"), QStringLiteral("B")};
  panels_->duringAction = [this] { tester_->CheckState(); };
  tester_->imPlayStopLoopCount()->setText(QStringLiteral("5"));
  tester_->btnOKClick();
  ASSERT_EQ(steps_, Steps{"start 1"});

  tester_->imAttendeeListPreviewLoopCount()->setText(QStringLiteral("2"));
  tester_->imAttendeeListPreviewBtn_Click();
  tester_->imAttendedListPlayStopBtn_Click();
  EXPECT_EQ(tester_->m_CurrentTest(), 1);
  EXPECT_EQ(steps_, Steps{"start 1"});

  tester_->btnOKClick();
  EXPECT_EQ(tester_->ButtonOk()->text(), QStringLiteral("Stopping"));
  ServerStatus(2);
  tester_->CheckState();
  EXPECT_EQ(tester_->m_CurrentTest(), 1) << "a running feature is stopped first";
  ServerStatus(5);
  tester_->CheckState();
  EXPECT_EQ(steps_, (Steps{"start 1", "stop 1"}));
  EXPECT_EQ(tester_->ButtonOk()->text(), QStringLiteral("OK"));
  EXPECT_EQ(Text(tester_->imPlayStopMessage()), "Stopped!!!, Count:1");
  EXPECT_FALSE(tester_->m_bCMDProgressing());

  // Now the other run starts.
  tester_->imAttendeeListPreviewBtn_Click();
  EXPECT_EQ(tester_->m_CurrentTest(), 3);
}

// Run 2 over {own, B, C} with 2: this client first (the server's status), then each
// joiner (its own status; the server's changes nothing meanwhile), then row 0 once
// more; a failed start does not end the run.
TEST_F(SelfTestWindowTest, AttendeeRunPresentsEachRowWatchingItsStatus) {
  Make();
  panels_->rows = {QStringLiteral("own"), QStringLiteral("B"), QStringLiteral("C")};
  panels_->ownRow = 0;
  std::shared_ptr<OVCJoiner> b = AddJoiner(QStringLiteral("B"));
  std::shared_ptr<OVCJoiner> c = AddJoiner(QStringLiteral("C"));
  tester_->imAttendedListPlayStopLoopCount()->setText(QStringLiteral("2"));
  tester_->imAttendedListPlayStopBtn_Click();
  EXPECT_EQ(Text(tester_->imAttendedListPlayStopMessage()), "Running Count: 1, JoinerName : own");
  ServerStatus(2);
  tester_->CheckState();
  ServerStatus(5);
  tester_->CheckState();  // row 1: B
  EXPECT_EQ(tester_->m_indexSelectedAttendee(), 1);
  EXPECT_EQ(Text(tester_->imAttendedListPlayStopMessage()), "Running Count: 1, JoinerName : B");
  ServerStatus(2);
  EXPECT_EQ(tester_->m_FeatureState(), 5) << "the server's status is not B's";
  b->setFeatureStatus(2);
  tester_->CheckState();
  b->setFeatureStatus(5);
  panels_->startAnswer = -1;
  tester_->CheckState();  // row 2: C, whose start fails
  EXPECT_EQ(b->FeatureStatusChanged().HandlerCount(), 0u);
  panels_->startAnswer = 0;
  tester_->CheckState();  // still idle: back to row 0, the second pass
  EXPECT_EQ(tester_->m_indexSelectedAttendee(), 0);
  EXPECT_EQ(Text(tester_->imAttendedListPlayStopMessage()), "Running Count: 2, JoinerName : own");
  ServerStatus(2);
  tester_->CheckState();
  ServerStatus(5);
  tester_->CheckState();
  EXPECT_EQ(steps_, (Steps{"select 0", "start 2", "stop 2", "select 1", "start 2", "stop 2", "select 2",
                           "start 2", "select 0", "start 2", "stop 2"}));
  EXPECT_EQ(Text(tester_->imAttendedListPlayStopMessage()), "Stopped!!!, Count:2");
  EXPECT_EQ(tester_->m_CurrentTest(), 0);
  EXPECT_EQ(c->FeatureStatusChanged().HandlerCount(), 0u);
  EXPECT_EQ(panels_->server.HandlerCount(), 1u);
}

// Run 2 over a table that shrinks between two steps to end just before the current
// row: the next step takes the table as it is now, completes the pass and starts
// row 0, reading no row the table no longer has.
TEST_F(SelfTestWindowTest, AttendeeRunSurvivesATableShrunkToItsCurrentRow) {
  Make();
  panels_->rows = {QStringLiteral("own"), QStringLiteral("B"), QStringLiteral("C")};
  panels_->ownRow = 0;
  std::shared_ptr<OVCJoiner> b = AddJoiner(QStringLiteral("B"));
  tester_->imAttendedListPlayStopLoopCount()->setText(QStringLiteral("3"));
  tester_->imAttendedListPlayStopBtn_Click();
  ServerStatus(2);
  tester_->CheckState();
  ServerStatus(5);
  tester_->CheckState();  // row 1: B
  ASSERT_EQ(tester_->m_indexSelectedAttendee(), 1);

  panels_->rows.resize(1);
  b->setFeatureStatus(2);
  tester_->CheckState();
  b->setFeatureStatus(5);
  tester_->CheckState();  // past the table's end: row 0, the second pass
  EXPECT_EQ(tester_->m_indexSelectedAttendee(), 0);
  EXPECT_EQ(Text(tester_->imAttendedListPlayStopMessage()), "Running Count: 2, JoinerName : own");
  EXPECT_EQ(steps_, (Steps{"select 0", "start 2", "stop 2", "select 1", "start 2", "stop 2", "select 0",
                           "start 2"}));
  EXPECT_EQ(panels_->outOfRange, 0);
  EXPECT_EQ(tester_->m_CurrentTest(), 2);
}

// Run 3 with a pause of 3 moves every fourth tick; a table that shrank under the
// run wraps to row 0 (a completed pass) without reading past its end.
TEST_F(SelfTestWindowTest, PreviewRunPausesAndSurvivesAShrinkingTable) {
  Make();
  panels_->rows = {QStringLiteral("own"), QStringLiteral("B"), QStringLiteral("C")};
  tester_->imAttendeeListPreviewLoopCount()->setText(QStringLiteral("3"));
  tester_->imAttendeeListPreviewInterval()->setText(QStringLiteral("3"));
  tester_->imAttendeeListPreviewBtn_Click();
  EXPECT_EQ(steps_, Steps{"select 0"});
  for (int tick = 0; tick < 3; ++tick) tester_->CheckState();
  EXPECT_EQ(steps_, Steps{"select 0"});
  tester_->CheckState();
  EXPECT_EQ(steps_, (Steps{"select 0", "select 1"}));
  for (int tick = 0; tick < 4; ++tick) tester_->CheckState();
  EXPECT_EQ(steps_.back(), "select 2");

  panels_->rows.resize(1);
  for (int tick = 0; tick < 4; ++tick) tester_->CheckState();
  EXPECT_EQ(steps_.back(), "select 0");
  EXPECT_EQ(tester_->m_PlayStopLoopCurrentCount(), 2);
  EXPECT_EQ(Text(tester_->imAttendeeListPreviewMessage()), "Running Count: 2, JoinerName : own");
  EXPECT_EQ(panels_->outOfRange, 0);
}

// Runs 2 and 3 need the admin panel's window; run 1 without any panel window starts
// nothing yet counts its plays.
TEST_F(SelfTestWindowTest, PanelsNotShown) {
  Make();
  panels_->basicVisible = false;
  panels_->adminVisible = false;
  tester_->imAttendedListPlayStopBtn_Click();
  tester_->imAttendeeListPreviewBtn_Click();
  EXPECT_EQ(tester_->m_CurrentTest(), 0);
  tester_->imPlayStopLoopCount()->setText(QStringLiteral("2"));
  tester_->btnOKClick();
  tester_->CheckState();
  tester_->CheckState();
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(Text(tester_->imPlayStopMessage()), "Stopped!!!, Count:2");
}

// The run's own timer drives it to the end; closing the window ends a run.
TEST_F(SelfTestWindowTest, TimerDrivesTheRunAndCloseEndsIt) {
  Make(1);
  panels_->rows = {QStringLiteral("own"), QStringLiteral("B")};
  tester_->imAttendeeListPreviewLoopCount()->setText(QStringLiteral("2"));
  tester_->imAttendeeListPreviewBtn_Click();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return tester_->m_CurrentTest() == 0; }, uitest::kWaitSeconds));
  EXPECT_EQ(steps_, (Steps{"select 0", "select 1", "select 0"}));

  tester_->imAttendeeListPreviewBtn_Click();
  ASSERT_TRUE(tester_->TimerActive());
  tester_->close();
  EXPECT_FALSE(tester_->TimerActive());
  EXPECT_EQ(tester_->m_CurrentTest(), 0);
  EXPECT_EQ(tester_->window(), nullptr);
}

// On X, mid-run: the window shows the run's progress as it moves from row to row.
using SelfTestWindowXTest = uitest::XcbTestAppOn<SelfTestWindowTest>;

TEST_F(SelfTestWindowXTest, ReadBackShowsTheProgressMidRun) {
  Make();
  panels_->rows = {QStringLiteral("own"), QStringLiteral("Brisola_ClientB_bravo")};
  tester_->showWindow();
  QWidget* window = tester_->SelfTestWin();
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); },
      uitest::kWaitSeconds));
  tester_->imAttendeeListPreviewLoopCount()->setText(QStringLiteral("3"));
  tester_->imAttendeeListPreviewBtn_Click();
  QLabel* progress = tester_->imAttendeeListPreviewMessage();
  QImage first;
  ASSERT_TRUE(uitest::ScreenShowsWidget(progress, uitest::kWaitSeconds, &first));
  tester_->CheckState();
  ASSERT_EQ(Text(progress), "Running Count: 1, JoinerName : Brisola_ClientB_bravo");
  QImage second;
  ASSERT_TRUE(uitest::ScreenShowsWidget(progress, uitest::kWaitSeconds, &second));
  EXPECT_NE(first, second) << "the shown progress follows the row";
  EXPECT_TRUE(uitest::ScreenShowsWidget(tester_->imAttendeeListPreview_Btn(), uitest::kWaitSeconds));
  EXPECT_EQ(tester_->imAttendeeListPreview_Btn()->text(), QStringLiteral("Stop"));
}

}  // namespace
}  // namespace self_test_window_test
