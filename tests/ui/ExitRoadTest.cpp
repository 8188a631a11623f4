// Exit from the basic panel's menu, through the program's shell on the loopback
// network (the road rig, the receiver stand-in program on 127.0.0.1): the exit
// question answered Yes, the program logs out and quits. The session's end that
// Exit brings, whether its own log-out or the receiver's end of the session while
// Exit's stop waits, brings no window back: the receivers' list stays hidden, no
// alert shows, and the quit is asked for once.
//
// Under the thread sanitizer Qt stays offscreen and the clicks are Qt events.
#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVSystemOptions.h"
#include "support/ScopedJoin.h"
#include "support/app/FakeShellAlerts.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ShellRoadRig.h"

namespace exit_road_test {

constexpr char kCode[] = "3906";
using uitest::kProgramCallMs;
using uitest::kStartMs;
// The stop's bound on a receiver that leaves its job unanswered: far longer than
// the session's end takes to come, so that it comes inside Exit's wait.
constexpr double kRoadStopEndWaitSeconds = 60.0;

// Counts a window's Show events.
class ShowCounter : public QObject {
 public:
  int shows = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return QObject::eventFilter(watched, event);
  }
};

struct ExitCase {
  const char* name;
  // Presenting, with the stop left unanswered and the session ended by the
  // receiver once the stop is heard; otherwise idle, and Exit's log-out ends it.
  bool receiverEndsDuringStop;
};

class ExitRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_EXIT_ROAD", "ui.exit_road", kCode);
    start.system = [](QVSystemOptions* system) { system->stopEndWaitSeconds = kRoadStopEndWaitSeconds; };
    StartRoad(std::move(start));
  }

  bool CapturesDesktop() const override { return true; }
};

TEST_P(ExitRoadTest, TheSessionsEndBringsNoWindowBack) {
  const ExitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  CustomShapeButton* play = Button("imPlay");
  ASSERT_NE(play, nullptr);
  if (c.receiverEndsDuringStop) {
    ASSERT_NO_FATAL_FAILURE(PlayCarriedOut(play));
    ASSERT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == 2; }));
    ASSERT_EQ(Ask("job-unanswered OVC_CMD_StopFeature 1", kProgramCallMs), "ok");
  }
  QWidget* list = discovery_->Panel();
  ASSERT_NE(list, nullptr);
  ASSERT_FALSE(list->isVisible());
  ShowCounter listShows;
  list->installEventFilter(&listShows);
  const size_t alertsBefore = alerts_.alerts().Alerts().size();

  // From a thread of its own: Exit's stop waits, turning the loop under this one.
  std::atomic<bool> ended{!c.receiverEndsDuringStop};
  std::string heardAnswer;
  std::string endAnswer;
  std::thread ender;
  if (c.receiverEndsDuringStop) {
    ender = std::thread([&] {
      heardAnswer = standIn_->Ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStartMs), kStartMs);
      if (heardAnswer == "job yes") endAnswer = standIn_->Ask("end-session", kProgramCallMs);
      ended = true;
    });
  }
  const qvtest::ScopedJoin join(ender);
  // The question is answered Yes by the shell's stand-in; Exit runs inside.
  QAction* exit = basic_->Panel()->menuExit();
  ASSERT_NE(exit, nullptr);
  ASSERT_TRUE(exit->isEnabled());
  exit->trigger();
  ASSERT_TRUE(Wait([&] { return ended.load(); }, (kStartMs + kProgramCallMs) / 1000.0));
  if (ender.joinable()) ender.join();
  if (c.receiverEndsDuringStop) {
    ASSERT_EQ(endAnswer, "ok") << "the stop was not heard: " << heardAnswer;
  }
  ASSERT_TRUE(Wait([&] { return !alerts_.alerts().Quits().empty(); })) << "no quit";
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});
  EXPECT_EQ(server_->ConnectStatus(), 1);
  // Anything the session's end posted has run.
  std::atomic<bool> drained{false};
  ASSERT_TRUE(GuiThread::Post([&drained] { drained = true; }));
  ASSERT_TRUE(Wait([&] { return drained.load(); }));

  EXPECT_EQ(listShows.shows, 0) << "the receivers' list came back";
  EXPECT_FALSE(list->isVisible());
  const std::vector<apptest::FakeShellAlerts::Shown> shown = alerts_.alerts().Alerts();
  for (size_t i = alertsBefore; i < shown.size(); ++i) {
    // The exit question itself.
    if (shown[i].kind == apptest::FakeShellAlerts::Shown::kSheet) continue;
    ADD_FAILURE() << "an alert while the program ends: " << shown[i].alert.messageText.toStdString() << " / "
                  << shown[i].alert.informativeText.toStdString();
  }
  EXPECT_FALSE(delegate_->RemoteControlHandlersRegistered());
  list->removeEventFilter(&listShows);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitRoadTest,
                         ::testing::Values(ExitCase{"ItsOwnLogOut", false},
                                           ExitCase{"ReceiverEndsDuringTheStop", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace exit_road_test
