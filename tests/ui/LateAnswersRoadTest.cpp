// Answers that come after this side gave up, through the program's shell on the
// loopback network (the road rig: the application delegate with the program's
// windows over the real system and server objects, the receiver stand-in program
// on 127.0.0.1 holding the job's or command's answer until the test releases it):
//
// - Play whose start job the receiver answers after the job's bound, then starts
//   the desktop as for a timely answer: the user was told the start failed, so the
//   desktop's channels are closed from this side within 2 s of its running report
//   and the panel never shows presenting;
// - Play the receiver accepts and does not start within its bound: once the
//   refusal of that late start has ended (one job bound later), a start the
//   conference's administrator orders presents;
// - the administrator's start of an attendee answered after its bound, then
//   carried out: the receiver is asked to stop it, and the row never shows it
//   presenting;
// - the administrator login granted after Cancel, and after the conference
//   controller's bound on the role request: the receiver hears the leave
//   ("RoleType" 1), and the administrator's panel never comes.
//
// Under the thread sanitizer Qt stays offscreen and the clicks are Qt mouse events.
#include <gtest/gtest.h>

#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/OVCEvent.h"
#include "app/OVCJoiner.h"
#include "app/OVCServer.h"
#include "app/QVSystemOptions.h"
#include "base/Logging.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/ui/WidgetClick.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/ShellRoadRig.h"

namespace late_answers_road_test {

constexpr char kCode[] = "6402";
constexpr char kAdminPassword[] = "late-adm-5519";
using uitest::kProgramCallMs;
using uitest::kStartMs;
// The start and stop jobs' bound here: the late start below must reach its
// running report within one such bound after the give-up on a loaded machine.
constexpr int32_t kRoadJobSeconds = 8;
// The bound on a start the receiver accepted and does not run.
constexpr double kRoadStartRunWaitSeconds = 2.0;
// The conference controller's bound on the role request, shortened.
constexpr int kRoadRemoteCallMs = 3000;
// How soon after the late start's running report its channels must be closed.
constexpr int kClosedWithinMs = 2000;
// An attendee of the receiver's conference.
constexpr char kAttendee[] = "Brisola_ClientA_alpha";
constexpr char kSendFailed[] = "Error Code : Send command failed!!!";

class LateAnswersRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    saved_ = PBCConferenceServiceFactory::GetTimings();
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_LATE_ANSWERS_ROAD", "ui.late_answers_road", kCode);
    start.system = [](QVSystemOptions* system) {
      system->jobLimitSeconds = kRoadJobSeconds;
      system->startRunWaitSeconds = kRoadStartRunWaitSeconds;
    };
    StartRoad(std::move(start));
  }
  void TearDown() override {
    statuses_.Reset();
    uitest::ShellRoad::TearDown();
    PBCConferenceServiceFactory::SetTimings(saved_);
  }

  // Only a process that opens the display platform here, on the test's Xvfb, can
  // present (see ControlPanelEndToEndTest).
  bool CapturesDesktop() const override { return true; }

  void Connect() {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    ASSERT_EQ(server_->FeatureStatus(), 5);
    // Every feature status the server takes from here on (the panel shows them).
    statuses_ = server_->FeatureStatusChanged().AddHandler(this, "record", [this](const QVariant& argument) {
      const QVariantList list = argument.toList();
      if (list.size() == 3) statuses_seen_.push_back(list[2].toInt());
    });
  }
  bool EverRunning() const {
    for (int status : statuses_seen_) {
      if (status == 2) return true;
    }
    return false;
  }

  void ClickPlay() {
    CustomShapeButton* play = Button("imPlay");
    ASSERT_NE(play, nullptr);
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
  }

  size_t AlertsSaying(const char* text) {
    size_t count = 0;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.alert.informativeText == QLatin1String(text)) ++count;
    }
    return count;
  }

  std::shared_ptr<qvui::AdminControlPanelController> AdminPanel() {
    return std::dynamic_pointer_cast<qvui::AdminControlPanelController>(delegate_->GetAdminControlPanelController());
  }

  // The receiver heard the leave of the administrator role after the login: a
  // second role request, "RoleType" 1.
  void ExpectLeaveHeard() {
    EXPECT_EQ(Ask("wait-command SetAttributes 2 " + std::to_string(kStartMs), kStartMs), "command yes")
        << "the receiver never heard the leave";
    EXPECT_EQ(Ask("command-value SetAttributes RoleType"), "value OT_S32 1");
  }

  ConferenceTimings saved_;
  OVCEvent::Subscription statuses_;
  std::vector<int> statuses_seen_;
};

TEST_F(LateAnswersRoadTest, AStartAnsweredAfterItsBoundIsStoppedHere) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  ASSERT_EQ(Ask("hold-job KZ_CMD_Transfer 1"), "ok");

  // Play: the receiver keeps the answer past the job's bound; the panel says the
  // start failed and is idle.
  ASSERT_NO_FATAL_FAILURE(ClickPlay());
  ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStartMs), kStartMs), "job yes");
  ASSERT_TRUE(Wait([&] { return AlertsSaying(kSendFailed) == 1; })) << "no failure told";
  ASSERT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));

  // The receiver answers now and starts the desktop, as for a timely answer: its
  // channels are closed from this side at once, and nothing shows it presenting.
  ASSERT_EQ(Ask("answer-held-jobs KZ_CMD_Transfer"), "answered 1");
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return log.Contains("started after its start was given up"); }))
      << "the late start was not refused; statuses " << statuses_seen_.size();
  EXPECT_EQ(Ask("media-closed 1 " + std::to_string(kClosedWithinMs), kClosedWithinMs), "media-closed yes")
      << "the late start's channels are still open";
  EXPECT_FALSE(EverRunning()) << "the panel showed the late start presenting";
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(basic_->m_CurrentFeatureState(), 5);
  EXPECT_EQ(AlertsSaying(kSendFailed), 1u);
}

TEST_F(LateAnswersRoadTest, AStartTheAdministratorOrdersAfterTheRefusalsBoundPresents) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Play: accepted, never started; given up at its bound.
  ASSERT_NO_FATAL_FAILURE(ClickPlay());
  ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStartMs), kStartMs), "job yes");
  ASSERT_TRUE(Wait([&] { return log.Contains("the start is given up"); })) << "the start was not given up";
  ASSERT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));
  // One job bound later the refusal of its late start ends.
  ASSERT_TRUE(Wait([&] { return log.Contains("is no longer refused"); }, 3.0 * kRoadJobSeconds))
      << "the refusal of the late start did not end";

  // The receiver starts the desktop on its administrator's order: it presents.
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the administrator's start does not present";
  EXPECT_EQ(Ask("media 1 " + std::to_string(kStartMs), kStartMs), "media yes");
  EXPECT_FALSE(log.Contains("started after its start was given up"));
}

// The login given up by Cancel while the receiver holds its answer; the receiver
// then grants the role.
TEST_F(LateAnswersRoadTest, AnAdminLoginGrantedAfterCancelIsLeft) {
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("hold-command SetAttributes 1"), "ok");
  AdminAuthWindow* window = OpenAdminLoginWindow(nullptr, kAdminPassword);
  ASSERT_NE(window, nullptr);
  QPushButton* cancel = window->ButtonCancel();
  // The login's wait turns the run loop: Cancel goes from inside it, once the
  // receiver holds the request.
  bool clicked = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (clicked || standIn_->Ask("commands SetAttributes") != "commands 1") return;
    clicked = true;
    uitest::ClickWidget(clicks_.get(), cancel);
  });
  probe.start(100);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return clicked && Drawn(basic_->Panel()) && !window->isVisible(); }))
      << "no main panel after Cancel";
  probe.stop();
  ASSERT_TRUE(Wait([&] { return window->ButtonOk()->isEnabled(); })) << "the login still waits";

  // The receiver grants the role now: this side leaves it, and stays basic.
  EXPECT_EQ(Ask("answer-held-commands SetAttributes"), "answered 1");
  ASSERT_NO_FATAL_FAILURE(ExpectLeaveHeard());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_TRUE(Drawn(basic_->Panel()));
  const std::shared_ptr<qvui::AdminControlPanelController> admin = AdminPanel();
  EXPECT_TRUE(admin == nullptr || admin->Panel() == nullptr || !admin->Panel()->isVisible());
}

// The login given up by the conference controller's own bound (the user is told
// the request was not answered); the receiver then grants the role.
TEST_F(LateAnswersRoadTest, AnAdminLoginGrantedAfterTheControllersBoundIsLeft) {
  ConferenceTimings timings = saved_;
  timings.remote_call_ms = kRoadRemoteCallMs;
  PBCConferenceServiceFactory::SetTimings(timings);
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("hold-command SetAttributes 1"), "ok");
  AdminAuthWindow* window = OpenAdminLoginWindow(nullptr, kAdminPassword);
  ASSERT_NE(window, nullptr);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return AlertsSaying(kSendFailed) == 1; })) << "the bound told nothing";
  ASSERT_TRUE(Wait([&] { return window->ButtonOk()->isEnabled(); })) << "the login still waits";

  // The leave goes at once (the controller takes commands again); the grant that
  // comes after it changes nothing here.
  ASSERT_NO_FATAL_FAILURE(ExpectLeaveHeard());
  EXPECT_EQ(Ask("answer-held-commands SetAttributes"), "answered 2");
  ASSERT_EQ(Ask("hold-command SetAttributes 0"), "ok");
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_FALSE(server_->isAdm());
  const std::shared_ptr<qvui::AdminControlPanelController> admin = AdminPanel();
  EXPECT_TRUE(admin == nullptr || admin->Panel() == nullptr || !admin->Panel()->isVisible());
  // Cancel brings the basic panel, as always.
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonCancel()));
  EXPECT_TRUE(Wait([&] { return Drawn(basic_->Panel()) && !window->isVisible(); }));
}

// The administrator's start of an attendee that the receiver answers after the
// job's bound and then carries out (it reports the attendee presenting): the
// administrator was told the start failed, so the receiver is asked to stop it
// and the attendee's row never shows it presenting.
TEST_F(LateAnswersRoadTest, AnAttendeesStartAnsweredAfterItsBoundIsStoppedNotShown) {
  ASSERT_EQ(Ask("joiner-add " + std::string(kAttendee)), "ok");
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  AdminAuthWindow* window = OpenAdminLoginWindow(nullptr, kAdminPassword);
  ASSERT_NE(window, nullptr);
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
  ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 1 && server_->isAdm(); })) << "no conference control";
  const std::shared_ptr<qvui::AdminControlPanelController> admin = AdminPanel();
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(Wait([&] { return Drawn(admin->Panel()); })) << "no admin panel";
  int row = -1;
  ASSERT_TRUE(Wait([&] {
    for (int i = 0; i < admin->AttendeeModel()->rowCount(); ++i) {
      if (admin->GetJoinerName(i) == QLatin1String(kAttendee)) row = i;
    }
    return row >= 0;
  })) << "no row for the attendee";
  ASSERT_TRUE(admin->SelectAttendeeRow(row));
  auto known = server_->Joiners().find(QLatin1String(kAttendee));
  ASSERT_NE(known, server_->Joiners().end());
  std::vector<int> attendeeStatuses;
  OVCEvent::Subscription attendee =
      known->second->FeatureStatusChanged().AddHandler(this, "record", [&](const QVariant& argument) {
        const QVariantList list = argument.toList();
        if (list.size() == 3) attendeeStatuses.push_back(list[2].toInt());
      });
  bool shownPresenting = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (admin->AttendeeModel()->Status(row) == qvui::AttendeeListModel::kPresenting) shownPresenting = true;
  });
  probe.start(20);

  // Play: the receiver keeps the answer past the job's bound; the start fails.
  ASSERT_EQ(Ask("hold-job KZ_CMD_Transfer 1"), "ok");
  const size_t alertsBefore = alerts_.alerts().Alerts().size();
  CustomShapeButton* play = admin->Panel()->findChild<CustomShapeButton*>(QStringLiteral("imPlay"));
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(Wait([&] { return play->isVisible() && play->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
  ASSERT_EQ(Ask("wait-job KZ_CMD_Transfer 1 " + std::to_string(kStartMs), kStartMs), "job yes");
  ASSERT_TRUE(Wait([&] { return alerts_.alerts().Alerts().size() > alertsBefore; })) << "no failure told";

  // The receiver answers now and starts the attendee: it is asked to stop it.
  ASSERT_EQ(Ask("answer-held-jobs KZ_CMD_Transfer"), "answered 1");
  EXPECT_EQ(Ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStartMs), kStartMs), "job yes")
      << "the receiver was not asked to stop the late start";
  EXPECT_EQ(Ask("wait-presenter - " + std::to_string(kStartMs), kStartMs), "presenter yes");
  // The stop's own report has come and gone by then.
  ASSERT_TRUE(Wait([&] { return known->second->FeatureStatus() == 5; }));
  probe.stop();
  attendee.Reset();
  EXPECT_FALSE(shownPresenting) << "the attendee's row showed the late start presenting";
  for (int status : attendeeStatuses) EXPECT_NE(status, 2) << "the attendee was made presenting";
}

}  // namespace late_answers_road_test
