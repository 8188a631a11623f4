// The control panel against a receiver that accepts the play and stop jobs and
// does not follow them, end to end on the loopback network: the application
// delegate with the program's window makers over the real system, server and
// conference controller, the receiver stand-in program as the receiver. Its jobs
// are answered 0 and it starts or ends nothing unless told to, so the test plays
// both receivers: one that never starts a presentation it accepted, and one that
// keeps a presentation's channels open after it accepted the stop.
//
// A click on Play that the receiver never follows ends at the bound in the alert
// that the receiver did not start the presentation, the panel idle; a start the
// receiver sends after that is stopped on this side. A click on Stop that the
// receiver does not follow ends at its bound with the desktop's channels closed
// from this side; the panel is idle and Play works again. A Pause (a Resume) that
// the receiver accepts and never carries out ends at its bound with Play/Pause
// enabled again in the look of the status the receiver kept and one alert that
// says so; carried out, nothing more is said. A Pause (a Resume) the receiver
// refuses or leaves unanswered ends likewise, at once or at the same bound, the
// refusal told by its error alert; a failed Resume also ends the presentation:
// the receiver sees its channels close, and the next Play presents. A Pause (a
// Resume) that the receiver carries out after the bound, while its alert is open,
// closes that alert: the alert no longer says what is so. A Stop the
// receiver refuses or never answers ends the presentation here all the same: the
// receiver sees its channels close, the panel turns idle, and one alert says so.
// Whatever the receiver answers to a Stop, or when, what leaves this computer
// stops at the click: the receiver reads no media past a moment after it.
// An Exit (the panel's close, or a signal's end) that comes while a pause, a
// resume or a stop waits for a receiver that never answers, or whose own stop is
// never answered, returns at once instead of sitting the wait out, and asks for
// the windows to be hidden as it begins (HideWindowsForExit, counted on the fake
// alerts); one that comes while the message channel's recovery over a cut link
// waits in its connect to a receiver whose ports accept nothing lets the program
// end at once too (its end waits for the player's threads, the recovery's among
// them), and the receiver sees that connect let go of. A pause, a resume or a start whose wait a Stop came into shows nothing
// of its own when that wait ends in a failure after the Stop, nor does a pause
// whose presentation the receiver ended during its wait: the panel stays idle
// without an alert, and the next Play presents.
//
// Under the thread sanitizer Qt stays offscreen and the clicks are Qt mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVSystemOptions.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/RecordedAlerts.h"
#include "ui/ShellRoadRig.h"

namespace unfollowed_jobs_test {

constexpr char kCode[] = "5814";
using uitest::kProgramCallMs;
using uitest::kStartMs;
// The server's bounds on the receiver here: long enough for a start the receiver
// does follow on a slow machine, short for the test. The stop's bound also bounds
// the controller's own stop of the desktop after it (seen taking 4.5 s on a loaded
// machine under the sanitizers).
constexpr double kRoadStartRunWaitSeconds = 25.0;
constexpr double kRoadStopEndWaitSeconds = 10.0;
// A suspend or resume the receiver carries out runs the feature's own suspend on
// the main thread before it reports back: as long as the stop's, for a slow machine.
constexpr double kRoadSuspendFollowWaitSeconds = 10.0;
// How long the server waits for the stop job's answer: generous where the
// receiver answers, short where a row sits it out (longer than the margin below,
// so that a stop that halted nothing before it is seen). The margin: how long
// after the click on Stop the receiver may still read media (the click's road and
// the packets on their way when the sending stopped; the thread sanitizer slows
// both several times).
constexpr double kRoadStopAnswerWaitSeconds = 10.0;
#if defined(QV_TSAN_BUILD)
constexpr double kRoadShortStopAnswerWaitSeconds = 6.0;
constexpr int64_t kStopMediaMarginMs = 4000;
#else
constexpr double kRoadShortStopAnswerWaitSeconds = 3.0;
constexpr int64_t kStopMediaMarginMs = 2000;
#endif
// The desktop feature's own line when it stops on this side.
constexpr char kDesktopStopped[] = "Feature DT exited!";

class UnfollowedJobsEndToEndTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start = uitest::RoadStart(
        "QV_UI_UNFOLLOWED_JOBS_ROAD",
        "ui.unfollowed_stop_road, ui.unfollowed_play_road, ui.unfollowed_pause_road or ui.failed_pause_road", kCode);
    start.system = [](QVSystemOptions* system) {
      system->startRunWaitSeconds = startRunWaitSeconds_;
      system->stopEndWaitSeconds = kRoadStopEndWaitSeconds;
      system->suspendFollowWaitSeconds = suspendFollowWaitSeconds_;
      system->stopAnswerWaitSeconds = stopAnswerWaitSeconds_;
    };
    StartRoad(std::move(start));
  }

  // Only a process that opens the display platform here, on the test's Xvfb, can
  // present (see ControlPanelEndToEndTest).
  bool CapturesDesktop() const override { return true; }

  // Typed address and code, Connect: the basic panel shows, idle.
  void Connect() {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    ASSERT_EQ(server_->FeatureStatus(), 5);
  }

  void Click(const char* name) {
    CustomShapeButton* button = Button(name);
    ASSERT_NE(button, nullptr);
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), button));
  }

  void WaitJob(const char* name, int count) {
    ASSERT_EQ(Ask(std::string("wait-job ") + name + " " + std::to_string(count) + " " + std::to_string(kStartMs),
                  kStartMs),
              "job yes");
  }

  size_t NotStartedAlerts() { return ModalAlerts("The receiver did not start the presentation."); }

  // Modal alerts shown so far whose informative text is |text|.
  size_t ModalAlerts(const char* text) {
    size_t count = 0;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kModal && shown.alert.informativeText == QLatin1String(text)) {
        ++count;
      }
    }
    return count;
  }

  // The informative texts of the modal alerts shown so far, for a failure's message.
  std::string ModalAlertTexts() {
    std::string texts;
    for (const auto& shown : alerts_.alerts().Alerts()) {
      if (shown.kind != apptest::FakeShellAlerts::Shown::kModal) continue;
      texts += "[" + shown.alert.informativeText.toStdString() + "]";
    }
    return texts;
  }

  static inline double startRunWaitSeconds_ = kRoadStartRunWaitSeconds;
  static inline double suspendFollowWaitSeconds_ = kRoadSuspendFollowWaitSeconds;
  static inline double stopAnswerWaitSeconds_ = kRoadStopAnswerWaitSeconds;

  // Play, followed by the receiver: the desktop runs and reaches it, Play/Pause
  // enabled in its running look.
  void Present() {
    ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
    ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 1));
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not running";
    ASSERT_EQ(Ask("media 1 " + std::to_string(kStartMs), kStartMs), "media yes");
    CustomShapeButton* play = Button("imPlay");
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == 2; }));
  }

  // Pause, carried out: the panel shows paused.
  void Pause() {
    ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 3; })) << "the pause was not carried out";
    ASSERT_TRUE(Wait([&] { return Button("imPlay")->isEnabled() && basic_->m_CurrentFeatureState() == 3; }));
  }
};

TEST_F(UnfollowedJobsEndToEndTest, StopEndsHereWhenTheReceiverKeepsTheChannels) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Play, followed by the receiver: the desktop runs and reaches it.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 1));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "not running";
  const std::string bound = " " + std::to_string(kStartMs);
  ASSERT_EQ(Ask("media 1" + bound, kStartMs), "media yes");

  // Stop: the receiver answers the job and keeps the channels; at the bound this
  // side closes them, the desktop stops and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("OVC_CMD_StopFeature", 1));
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
  EXPECT_TRUE(log.Contains("did not end QV_Feature_Desktop"));
  EXPECT_TRUE(Wait([&] { return log.Contains(kDesktopStopped); })) << "the desktop still runs here";
  EXPECT_FALSE(log.Contains("ended here")) << "the controller did not report the end it was asked for";
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));

  // Play works again.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 2));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the second start does not run";
  EXPECT_EQ(Ask("media 2" + bound, kStartMs), "media yes");
  EXPECT_EQ(NotStartedAlerts(), 0u);
}

class UnfollowedPlayEndToEndTest : public UnfollowedJobsEndToEndTest {
 protected:
  void SetUp() override {
    startRunWaitSeconds_ = 2.0;
    UnfollowedJobsEndToEndTest::SetUp();
  }
  void TearDown() override {
    UnfollowedJobsEndToEndTest::TearDown();
    startRunWaitSeconds_ = kRoadStartRunWaitSeconds;
  }
};

TEST_F(UnfollowedPlayEndToEndTest, PlayEndsInAnAlertWhenTheReceiverNeverStarts) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // Play: the receiver answers the job and starts nothing. At the bound the alert
  // says so, once, and the panel is idle.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 1));
  ASSERT_TRUE(Wait([&] { return NotStartedAlerts() == 1; })) << "no alert; status " << server_->FeatureStatus();
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));

  // The receiver starts after all: the desktop is stopped on this side and never
  // shown as running.
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return log.Contains("started after its start was given up"); })) << "the late start ran";
  EXPECT_TRUE(Wait([&] { return log.Contains(kDesktopStopped); })) << "the late desktop still runs here";
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(basic_->m_CurrentFeatureState(), 5);
  EXPECT_EQ(NotStartedAlerts(), 1u);
}

// Pause or resume, carried out by the receiver or only accepted.
struct PauseRoadCase {
  const char* label;
  bool resume;
  bool follows;
};

class UnfollowedPauseEndToEndTest : public UnfollowedJobsEndToEndTest,
                                    public ::testing::WithParamInterface<PauseRoadCase> {};

TEST_P(UnfollowedPauseEndToEndTest, PlayPauseWorksAgainAndTheUserIsToldOnce) {
  const PauseRoadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  const char* notPaused = "The receiver did not pause the presentation; the screen is still being shown.";
  const char* notResumed = "The receiver did not resume the presentation; it is still paused.";

  // Play, followed: the desktop runs and reaches the receiver.
  ASSERT_NO_FATAL_FAILURE(Present());
  CustomShapeButton* play = Button("imPlay");
  if (c.resume) {
    ASSERT_NO_FATAL_FAILURE(Pause());
  }
  ASSERT_EQ(Ask(std::string(c.resume ? "follow-resume " : "follow-suspend ") + (c.follows ? "1" : "0"),
                kProgramCallMs),
            "ok");

  const char* job = c.resume ? "OVC_CMD_ResumeFeature" : "OVC_CMD_SuspendFeature";
  const char* told = c.resume ? notResumed : notPaused;
  // The look of the status the receiver leaves: a running feature's button
  // pauses, a paused one's plays.
  const int kept = c.follows != c.resume ? 3 : 2;
  const QString look = kept == 2 ? QStringLiteral("Pause") : QStringLiteral("Play");
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob(job, 1));
  if (c.follows) {
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == kept; })) << "not carried out";
    // Past the bound (timers fire in the order of their deadlines): nothing said.
    bool past = false;
    GuiThread::StartTimer(static_cast<int>(2 * kRoadSuspendFollowWaitSeconds * 1000), [&past] { past = true; });
    ASSERT_TRUE(Wait([&] { return past; }, 4 * kRoadSuspendFollowWaitSeconds));
  } else {
    ASSERT_TRUE(Wait([&] { return ModalAlerts(told) == 1; })) << "no alert; status " << server_->FeatureStatus();
    EXPECT_TRUE(log.Contains(c.resume ? "did not resume QV_Feature_Desktop" : "did not suspend QV_Feature_Desktop"));
  }
  EXPECT_EQ(server_->FeatureStatus(), kept);
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == kept && play->isEnabled(); }))
      << "Play/Pause stays disabled";
  EXPECT_EQ(play->toolTip(), look);
  EXPECT_EQ(ModalAlerts(told), c.follows ? 0u : 1u);
  EXPECT_EQ(ModalAlerts(c.resume ? notPaused : notResumed), 0u);
  // Stop works as ever.
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
}

INSTANTIATE_TEST_SUITE_P(Table, UnfollowedPauseEndToEndTest,
                         ::testing::Values(PauseRoadCase{"pause_carried_out", false, true},
                                           PauseRoadCase{"pause_only_accepted", false, false},
                                           PauseRoadCase{"resume_carried_out", true, true},
                                           PauseRoadCase{"resume_only_accepted", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Pause or resume refused with an ErrorCode, or left unanswered (refusal 0).
struct FailedPauseCase {
  const char* label;
  bool resume;
  int32_t refusal;
  const char* told;  // the alert's informative text
};

class FailedPauseEndToEndTest : public UnfollowedJobsEndToEndTest,
                                public ::testing::WithParamInterface<FailedPauseCase> {};

TEST_P(FailedPauseEndToEndTest, PlayPauseWorksAgainTheUserIsToldOnceAndAFailedResumeEnds) {
  const FailedPauseCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  const std::string bound = " " + std::to_string(kStartMs);

  // Play, followed: the desktop runs and reaches the receiver.
  ASSERT_NO_FATAL_FAILURE(Present());
  CustomShapeButton* play = Button("imPlay");
  if (c.resume) {
    ASSERT_NO_FATAL_FAILURE(Pause());
  }
  const char* job = c.resume ? "OVC_CMD_ResumeFeature" : "OVC_CMD_SuspendFeature";
  ASSERT_EQ(Ask(c.refusal != 0 ? std::string("job-answer ") + job + " " + std::to_string(c.refusal)
                               : std::string("job-unanswered ") + job + " 1",
                kProgramCallMs),
            "ok");
  const size_t alertsBefore = alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal);

  // The failed job: Play/Pause enabled again within the bound (and the margin the
  // pause road gives every step) in the look of the status the server keeps,
  // running after a pause, idle after a resume. Timed by the clock: the server's
  // wait runs inside this thread's loop, so a wait's own bound would be checked
  // only after it.
  const qvtest::Stopwatch sinceClick;
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob(job, 1));
  const int kept = c.resume ? 5 : 2;
  const double enableSeconds = kRoadSuspendFollowWaitSeconds + kRoadSeconds;
  EXPECT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == kept; }, enableSeconds))
      << "Play/Pause stays disabled; status " << server_->FeatureStatus();
  EXPECT_LE(sinceClick.ElapsedMs(), static_cast<int64_t>(enableSeconds * 1000)) << "Play/Pause enabled too late";
  EXPECT_EQ(server_->FeatureStatus(), kept);
  EXPECT_EQ(play->toolTip(), c.resume ? QStringLiteral("Play") : QStringLiteral("Pause"));
  // One alert, the one that says what happened (an unanswered job's comes after
  // the server's wait has returned, so a second alert of that return came first).
  ASSERT_TRUE(Wait([&] { return ModalAlerts(c.told) >= 1; }))
      << "no alert: " << c.told << "; shown: " << ModalAlertTexts();
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore + 1);
  if (c.refusal == 0) {
    EXPECT_TRUE(log.Contains(c.resume ? "did not answer the resume of QV_Feature_Desktop"
                                      : "did not answer the suspend of QV_Feature_Desktop"));
  }

  if (c.resume) {
    // The presentation ended here: the receiver sees its channels close, and the
    // next Play presents again.
    EXPECT_EQ(Ask("media-closed 1" + bound, kStartMs), "media-closed yes");
    ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
    ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 2));
    ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the next start does not run";
    EXPECT_EQ(Ask("media 2" + bound, kStartMs), "media yes");
  }
  // Stop works as ever (followed by the receiver here, so that no bound is sat out).
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("OVC_CMD_StopFeature", 1));
  ASSERT_EQ(Ask("stop-media"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedPauseEndToEndTest,
    ::testing::Values(
        FailedPauseCase{"pause_refused_1", false, 1, "Error"},
        FailedPauseCase{"pause_refused_minus_1", false, -1, "Error Code :-1-Generic error"},
        FailedPauseCase{"pause_unanswered", false, 0,
                        "The receiver did not pause the presentation; the screen is still being shown."},
        FailedPauseCase{"resume_refused_1", true, 1, "Error"},
        FailedPauseCase{"resume_refused_minus_1", true, -1, "Error Code :-1-Generic error"},
        FailedPauseCase{"resume_unanswered", true, 0,
                        "The receiver did not resume the presentation; the presentation has been stopped."}),
    [](const auto& info) { return std::string(info.param.label); });

// A pause (a resume) the receiver accepts and carries out only after the bound.
struct LatePauseCase {
  const char* label;
  bool resume;
};

// Every alert a real box, the modal ones running their own loop.
class LatePauseEndToEndTest : public UnfollowedJobsEndToEndTest, public ::testing::WithParamInterface<LatePauseCase> {
 protected:
  void SetUp() override {
    real_ = InstallRecordedAlerts(uitest::RecordedAlerts::Modal::kOnScreen);
    UnfollowedJobsEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Runs inside every loop, a modal box's included.
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      if (step_ && step_()) step_ = nullptr;
    });
    watch_->start(20);
  }

  void TearDown() override {
    watch_.reset();
    if (late_.joinable()) late_.join();
    UnfollowedJobsEndToEndTest::TearDown();
    real_.reset();
  }

  // The shown box whose informative text is |text|; null when none.
  static QMessageBox* ShownBox(const char* text) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (box != nullptr && box->isVisible() && box->informativeText() == QLatin1String(text)) return box;
    }
    return nullptr;
  }

  std::shared_ptr<uitest::RecordedAlerts> real_;
  std::unique_ptr<QTimer> watch_;
  // Run by the watch until it answers true (from inside any loop).
  std::function<bool()> step_;
  // The stand-in asked from inside the alert's loop.
  std::thread late_;
};

// The not-paused (not-resumed) alert is open, its own loop turning, when the
// receiver carries the job out after all: the status turns, the panel follows it,
// and the alert closes by itself. A box still shown 10 s after the status turned
// is noted and closed by the test, so that a fault ends in a failure, not a hang.
TEST_P(LatePauseEndToEndTest, TheAlertClosesWhenTheReceiverCarriesItOutLate) {
  const LatePauseCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const char* told = c.resume ? "The receiver did not resume the presentation; it is still paused."
                              : "The receiver did not pause the presentation; the screen is still being shown.";

  // Play, followed: the desktop runs and reaches the receiver.
  ASSERT_NO_FATAL_FAILURE(Present());
  CustomShapeButton* play = Button("imPlay");
  if (c.resume) {
    ASSERT_NO_FATAL_FAILURE(Pause());
  }
  ASSERT_EQ(Ask(std::string(c.resume ? "follow-resume" : "follow-suspend") + " 0", kProgramCallMs), "ok");

  // Once the alert shows, the receiver carries the job out (asked from a worker:
  // this thread is in the alert's loop).
  const int carried = c.resume ? 2 : 3;
  bool shown = false;
  bool leftOpen = false;
  bool turned = false;
  std::string lateAnswer;
  qvtest::Stopwatch sinceTurned;
  step_ = [&] {
    QMessageBox* box = ShownBox(told);
    if (!shown) {
      if (box == nullptr) return false;
      shown = true;
      late_ = std::thread([&] { lateAnswer = standIn_->Ask(c.resume ? "host-resume" : "host-suspend"); });
      return false;
    }
    if (box == nullptr) return true;
    if (!turned && server_->FeatureStatus() == carried) {
      turned = true;
      sinceTurned.Restart();
    }
    if (turned && sinceTurned.ElapsedMs() > qvtest::kLongWaitMs) {
      leftOpen = true;
      box->done(-1);
      return true;
    }
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob(c.resume ? "OVC_CMD_ResumeFeature" : "OVC_CMD_SuspendFeature", 1));
  ASSERT_TRUE(Wait([&] { return shown && step_ == nullptr; }, kRoadSuspendFollowWaitSeconds + 3 * kRoadSeconds))
      << "no alert, or it stays: status " << server_->FeatureStatus();
  late_.join();
  EXPECT_EQ(lateAnswer, "ok");
  EXPECT_FALSE(leftOpen) << "the alert stayed open after the status said otherwise";
  EXPECT_EQ(ShownBox(told), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_TRUE(Wait([&] {
    return server_->FeatureStatus() == carried && basic_->m_CurrentFeatureState() == carried && play->isEnabled();
  })) << "the panel does not follow the receiver: " << basic_->m_CurrentFeatureState();
  EXPECT_EQ(play->toolTip(), carried == 3 ? QStringLiteral("Play") : QStringLiteral("Pause"));
  EXPECT_EQ(ModalAlerts(told), 1u);
  // Stop works as ever (followed by the receiver here, so that no bound is sat out).
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("OVC_CMD_StopFeature", 1));
  ASSERT_EQ(Ask("stop-media"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
}

INSTANTIATE_TEST_SUITE_P(Table, LatePauseEndToEndTest,
                         ::testing::Values(LatePauseCase{"pause", false}, LatePauseCase{"resume", true}),
                         [](const auto& info) { return std::string(info.param.label); });
// ---- A road a later Stop replaced, or whose presentation ended meanwhile

// The road whose wait the Stop comes into: a pause or a resume the receiver leaves
// unanswered (its wait ends at its bound) or refuses after the Stop, or a start
// (Play's, or the one the receiver asks this client for) the receiver carries out
// at once and refuses after the Stop.
enum class ReplacedRoad { kPause, kResume, kStart, kRequestedStart };

struct ReplacedRoadCase {
  const char* label;
  ReplacedRoad road;
  // The receiver refuses the road's job (ErrorCode 1) once the panel is idle;
  // otherwise it never answers it.
  bool refusedLate;
  // No Stop: the receiver ends the presentation itself during the wait.
  bool receiverEnds = false;
};

// The pause's and resume's bound, short: the unanswered rows sit it out.
constexpr double kReplacedRoadSuspendWaitSeconds = 3.0;

class ReplacedRoadEndToEndTest : public UnfollowedJobsEndToEndTest,
                                 public ::testing::WithParamInterface<ReplacedRoadCase> {
 protected:
  void SetUp() override {
    suspendFollowWaitSeconds_ = kReplacedRoadSuspendWaitSeconds;
    UnfollowedJobsEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Runs inside every loop, the road's wait included.
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      if (step_ && !stepDone_ && step_()) stepDone_ = true;
    });
    watch_->start(20);
  }

  void TearDown() override {
    watch_.reset();
    if (asking_.joinable()) asking_.join();
    UnfollowedJobsEndToEndTest::TearDown();
    suspendFollowWaitSeconds_ = kRoadSuspendFollowWaitSeconds;
  }

  // One request to the stand-in on a worker, for a step that must not block the
  // loop; one at a time, read back with AskedAnswer once it is done.
  void AskAside(const std::string& request) {
    if (asking_.joinable()) asking_.join();
    asked_ = false;
    asking_ = std::thread([this, request] {
      askedAnswer_ = standIn_->Ask(request, kProgramCallMs);
      asked_ = true;
    });
  }
  bool Asked() const { return asked_.load(); }
  std::string AskedAnswer() {
    if (asking_.joinable()) asking_.join();
    return askedAnswer_;
  }

  std::unique_ptr<QTimer> watch_;
  // Run by the watch until it answers true, from inside any loop.
  std::function<bool()> step_;
  bool stepDone_ = false;
  std::thread asking_;
  std::atomic<bool> asked_{false};
  std::string askedAnswer_;
};

// Stop clicked while the road waits for the receiver: the Stop works (the
// receiver stops at once here, so that its own bound plays no part), the panel
// turns idle, and when the road's wait ends after all (its bound, or the
// receiver's late refusal) nothing opens over the idle panel: the user asked for
// the Stop since, and its result is the one to see. So too for a pause whose
// presentation the receiver ended during its wait. The next Play presents.
TEST_P(ReplacedRoadEndToEndTest, NoAlertOfTheRoadOverTheIdlePanel) {
  const ReplacedRoadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  const bool start = c.road == ReplacedRoad::kStart || c.road == ReplacedRoad::kRequestedStart;
  const char* job = c.road == ReplacedRoad::kPause    ? "OVC_CMD_SuspendFeature"
                    : c.road == ReplacedRoad::kResume ? "OVC_CMD_ResumeFeature"
                                                      : "KZ_CMD_Transfer";
  int mediaSets = 0;
  if (!start) {
    ASSERT_NO_FATAL_FAILURE(Present());
    ++mediaSets;
    if (c.road == ReplacedRoad::kResume) {
      ASSERT_NO_FATAL_FAILURE(Pause());
    }
  }
  if (c.refusedLate) {
    ASSERT_EQ(Ask(std::string("job-answer ") + job + " 1", kProgramCallMs), "ok");
    ASSERT_EQ(Ask(std::string("hold-job ") + job + " 1", kProgramCallMs), "ok");
  } else {
    ASSERT_EQ(Ask(std::string("job-unanswered ") + job + " 1", kProgramCallMs), "ok");
  }
  const size_t alertsBefore = alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal);

  // Inside the road's wait: the receiver hears its job (a start it also carries
  // out, so that Stop works); Stop; the receiver stops (or only the receiver ends
  // the presentation); the panel is idle; then the late refusal, where the row
  // has one.
  int stage = 0;
  step_ = [&] {
    switch (stage) {
      case 0:
        // Asked without turning the loop: nothing else is handled in here.
        if (standIn_->Ask(std::string("wait-job ") + job + " 1 0") != "job yes") return false;
        if (start) {
          stage = 1;
          AskAside("host-start");
          return false;
        }
        stage = 2;
        return false;
      case 1:
        if (!Asked() || server_->FeatureStatus() != 2 || !Button("imStop")->isEnabled()) return false;
        EXPECT_EQ(AskedAnswer(), "code 0");
        ++mediaSets;
        stage = 2;
        return false;
      case 2:
        if (c.receiverEnds) {
          stage = 4;
          AskAside("stop-media");
          return false;
        }
        stage = 3;
        uitest::ClickWidget(clicks_.get(), Button("imStop"));
        return false;
      case 3:
        if (standIn_->Ask("wait-job OVC_CMD_StopFeature 1 0") != "job yes") return false;
        stage = 4;
        AskAside("stop-media");
        return false;
      case 4:
        if (!Asked() || server_->FeatureStatus() != 5 || basic_->m_CurrentFeatureState() != 5) return false;
        EXPECT_EQ(AskedAnswer(), "ok");
        if (!c.refusedLate) return true;
        stage = 5;
        AskAside(std::string("answer-held-jobs ") + job);
        return false;
      default:
        if (!Asked()) return false;
        EXPECT_EQ(AskedAnswer(), "answered 1");
        return true;
    }
  };
  if (c.road == ReplacedRoad::kRequestedStart) {
    ASSERT_EQ(Ask("push KZ_CMD_Replay FeatureID OT_U32 2", kProgramCallMs), "ok");
  } else {
    ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  }
  // True only once the click's handler, the road and its wait, has returned.
  ASSERT_TRUE(Wait([&] { return stepDone_; }, 3 * kRoadSeconds)) << "stuck at step " << stage;
  EXPECT_TRUE(log.Contains("Issue command faile")) << "the road did not end in a failure";
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(basic_->m_CurrentFeatureState(), 5);
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore) << ModalAlertTexts();

  // Play presents again.
  ASSERT_EQ(Ask(std::string("job-unanswered ") + job + " 0", kProgramCallMs), "ok");
  ASSERT_EQ(Ask(std::string("hold-job ") + job + " 0", kProgramCallMs), "ok");
  ASSERT_EQ(Ask(std::string("job-answer ") + job + " 0", kProgramCallMs), "ok");
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 2));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the next start does not run";
  EXPECT_EQ(Ask("media " + std::to_string(mediaSets + 1) + " " + std::to_string(kStartMs), kStartMs), "media yes");
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore) << ModalAlertTexts();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedRoadEndToEndTest,
    ::testing::Values(ReplacedRoadCase{"pause_unanswered", ReplacedRoad::kPause, false},
                      ReplacedRoadCase{"resume_unanswered", ReplacedRoad::kResume, false},
                      ReplacedRoadCase{"resume_refused_late", ReplacedRoad::kResume, true},
                      ReplacedRoadCase{"start_refused_late", ReplacedRoad::kStart, true},
                      ReplacedRoadCase{"requested_start_refused_late", ReplacedRoad::kRequestedStart, true},
                      ReplacedRoadCase{"pause_unanswered_receiver_ends", ReplacedRoad::kPause, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A stop the receiver refuses or never answers

// The receiver's answer to the stop job.
enum class StopAnswer {
  kNone,           // never answered: the stop-answer bound
  kRefused,        // refused with the case's ErrorCode
  kCarriedOut,     // accepted, and the receiver closes the channels
  kNotCarriedOut,  // accepted, the channels kept: the stop's end bound
  kAfterBound,     // accepted after this side gave up at the stop-answer bound
};

// Stop answered as |answer| (refused with the ErrorCode |refusal|); the rows that
// sit out the stop-answer bound have it shortened.
struct FailedStopCase {
  const char* label;
  int32_t refusal;
  StopAnswer answer;
};

class FailedStopEndToEndTest : public UnfollowedJobsEndToEndTest,
                               public ::testing::WithParamInterface<FailedStopCase> {
 protected:
  void SetUp() override {
    const StopAnswer answer = GetParam().answer;
    if (answer == StopAnswer::kNone || answer == StopAnswer::kAfterBound) {
      stopAnswerWaitSeconds_ = kRoadShortStopAnswerWaitSeconds;
    }
    UnfollowedJobsEndToEndTest::SetUp();
  }
  void TearDown() override {
    UnfollowedJobsEndToEndTest::TearDown();
    stopAnswerWaitSeconds_ = kRoadStopAnswerWaitSeconds;
  }

  // What a missing alert's message tells: the alerts shown instead, the session
  // and feature status, and whether the panel that tells it is shown.
  std::string NoAlertState() {
    QWidget* panel = basic_->Panel();
    const size_t above = alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kAbove);
    return "shown: " + ModalAlertTexts() + "; alerts above a window: " + std::to_string(above) + "; connect status " +
           std::to_string(server_->ConnectStatus()) + "; feature status " + std::to_string(server_->FeatureStatus()) +
           "; panel shown " + (panel != nullptr && panel->isVisible() ? "yes" : "no");
  }

  // The stand-in's clock: it tells when it read media in it.
  static int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

TEST_P(FailedStopEndToEndTest, TheFeatureEndsHereThePanelIsIdleAndTheUserIsToldOnce) {
  const FailedStopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  const uitest::LogKeptOnFailure kept(log);
  ASSERT_NO_FATAL_FAILURE(Present());
  std::string script;
  if (c.answer == StopAnswer::kRefused) script = "job-answer OVC_CMD_StopFeature " + std::to_string(c.refusal);
  if (c.answer == StopAnswer::kNone) script = "job-unanswered OVC_CMD_StopFeature 1";
  if (c.answer == StopAnswer::kAfterBound) script = "hold-job OVC_CMD_StopFeature 1";
  if (!script.empty()) {
    ASSERT_EQ(Ask(script, kProgramCallMs), "ok");
  }
  // The desktop's pictures are on their way when Stop comes.
  ASSERT_EQ(Ask("packets 10 " + std::to_string(kStartMs), kStartMs), "packets yes");
  const size_t alertsBefore = alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal);
  const bool receiverStops = c.answer == StopAnswer::kCarriedOut || c.answer == StopAnswer::kNotCarriedOut;
  const char* told = "The receiver did not stop the presentation; the presentation has been stopped here.";

  // Stop: what leaves this computer stops at the click, whatever the receiver
  // answers. The receiver sees the desktop's channels close, the panel turns idle,
  // and one alert says that the presentation was stopped here where the receiver
  // did not stop it.
  const int64_t clickedNs = MonotonicNs();
  ASSERT_NO_FATAL_FAILURE(Click("imStop"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("OVC_CMD_StopFeature", 1));
  if (c.answer == StopAnswer::kCarriedOut) {
    ASSERT_EQ(Ask("stop-media"), "ok");
  }
  if (c.answer == StopAnswer::kAfterBound) {
    // This side gives up at the bound; the receiver's acceptance comes after.
    ASSERT_TRUE(Wait([&] { return ModalAlerts(told) >= 1; })) << "no alert; " << NoAlertState();
    ASSERT_EQ(server_->FeatureStatus(), 5);
    ASSERT_EQ(Ask("answer-held-jobs OVC_CMD_StopFeature", kProgramCallMs), "answered 1");
  }
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 5; })) << "still presenting: " << server_->FeatureStatus();
  if (c.answer != StopAnswer::kCarriedOut) {
    EXPECT_EQ(Ask("media-closed 1 " + std::to_string(kStartMs), kStartMs), "media-closed yes");
  }
  EXPECT_TRUE(Wait([&] { return log.Contains(kDesktopStopped); })) << "the desktop still runs here";
  EXPECT_TRUE(Wait([&] { return basic_->m_CurrentFeatureState() == 5; }));
  // A receiver that accepted the stop ends it by closing the channels; this side
  // closes them at its bound only when the receiver kept them.
  if (receiverStops) {
    EXPECT_EQ(log.Contains("did not end QV_Feature_Desktop"), c.answer == StopAnswer::kNotCarriedOut);
  }
  // The set is closed: what it read is all it gets.
  const std::string last = Ask("last-media 1", kProgramCallMs);
  ASSERT_EQ(last.rfind("last-media ", 0), 0u) << last;
  ASSERT_NE(last, "last-media none");
  const int64_t lastMs = (std::stoll(last.substr(11)) - clickedNs) / 1000000;
  RecordProperty("last_media_ms", static_cast<int>(lastMs));
  EXPECT_LT(lastMs, kStopMediaMarginMs) << "the receiver read media " << lastMs << " ms after the click on Stop";
  if (receiverStops) {
    EXPECT_EQ(ModalAlerts(told), 0u) << ModalAlertTexts();
    EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore) << ModalAlertTexts();
  } else {
    // A session that ended meanwhile says so above the discovery window, not modal.
    ASSERT_TRUE(Wait([&] { return ModalAlerts(told) >= 1; }))
        << "no alert; " << NoAlertState();
    EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore + 1) << ModalAlertTexts();
  }
  EXPECT_EQ(basic_->m_CurrentFeatureState(), 5);

  // Play presents again; a late acceptance, which came before it on the same
  // channel, said nothing more.
  ASSERT_NO_FATAL_FAILURE(Click("imPlay"));
  ASSERT_NO_FATAL_FAILURE(WaitJob("KZ_CMD_Transfer", 2));
  ASSERT_EQ(Ask("host-start", kProgramCallMs), "code 0");
  ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 2; })) << "the next start does not run";
  EXPECT_EQ(Ask("media 2 " + std::to_string(kStartMs), kStartMs), "media yes");
  EXPECT_EQ(Ask("packets 10 " + std::to_string(kStartMs), kStartMs), "packets yes");
  EXPECT_EQ(alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), alertsBefore + (receiverStops ? 0 : 1))
      << ModalAlertTexts();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedStopEndToEndTest,
    ::testing::Values(FailedStopCase{"stop_refused_1", 1, StopAnswer::kRefused},
                      FailedStopCase{"stop_unanswered", 0, StopAnswer::kNone},
                      FailedStopCase{"stop_carried_out", 0, StopAnswer::kCarriedOut},
                      FailedStopCase{"stop_accepted_not_carried_out", 0, StopAnswer::kNotCarriedOut},
                      FailedStopCase{"stop_accepted_after_bound", 0, StopAnswer::kAfterBound}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Exit while a wait on the receiver is open

// The wait the Exit comes into: a pause or a resume left unanswered (their wait
// lengthened to kExitRoadWaitSeconds), the user's start left unanswered (its job's
// 20 s), the user's stop left unanswered (its answer's bound lengthened likewise),
// none: the Exit's own stop, left unanswered, or the message channel's recovery
// over a cut link, held in its connect (the receiver's ports accept nothing) for
// the program's connect bound.
enum class OpenWait { kPause, kResume, kStart, kStop, kExitsOwnStop, kRecovery };
// The panel's close answered "Yes", or the end a signal runs (TerminateInOrder).
enum class ExitAction { kPanelClose, kSignal };

struct ExitWaitCase {
  const char* label;
  OpenWait wait;
  ExitAction action;
};

constexpr double kExitRoadWaitSeconds = 60.0;
using uitest::kExitActionMs;
using uitest::kExitEndsMs;
using uitest::kExitPollMs;

class ExitDuringWaitEndToEndTest : public UnfollowedJobsEndToEndTest,
                                   public ::testing::WithParamInterface<ExitWaitCase> {
 protected:
  void SetUp() override {
    suspendFollowWaitSeconds_ = kExitRoadWaitSeconds;
    stopAnswerWaitSeconds_ = kExitRoadWaitSeconds;
    UnfollowedJobsEndToEndTest::SetUp();
  }
  void TearDown() override {
    // The Exit ended the waits of this thread for good; the tear-down waits again.
    EndProgramExit();
    UnfollowedJobsEndToEndTest::TearDown();
    suspendFollowWaitSeconds_ = kRoadSuspendFollowWaitSeconds;
    stopAnswerWaitSeconds_ = kRoadStopAnswerWaitSeconds;
  }

  void Exit(ExitAction action) {
    if (action == ExitAction::kPanelClose) {
      // The panel's close; its question's "Yes" (the fake answers sheets with their
      // first button).
      basic_->imClose_Click();
    } else {
      delegate_->TerminateInOrder();
    }
  }
};

TEST_P(ExitDuringWaitEndToEndTest, TheExitEndsTheWaitAtOnceAndCallsHideWindowsForExitFirst) {
  const ExitWaitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The recovery's row presents nothing: the link is cut under the idle session.
  if (c.wait != OpenWait::kStart && c.wait != OpenWait::kRecovery) {
    ASSERT_NO_FATAL_FAILURE(Present());
  }
  if (c.wait == OpenWait::kResume) {
    ASSERT_NO_FATAL_FAILURE(Pause());
  }
  const char* job = c.wait == OpenWait::kPause    ? "OVC_CMD_SuspendFeature"
                    : c.wait == OpenWait::kResume ? "OVC_CMD_ResumeFeature"
                    : c.wait == OpenWait::kStart  ? "KZ_CMD_Transfer"
                                                  : "OVC_CMD_StopFeature";
  if (c.wait != OpenWait::kRecovery) {
    ASSERT_EQ(Ask(std::string("job-unanswered ") + job + " 1", kProgramCallMs), "ok");
  }
  // The wait's own bound: an Exit that sat it out ends after it.
  const double waitBoundSeconds =
      c.wait == OpenWait::kRecovery ? uitest::RoadLanOptions().channelConnectMs / 1000.0 : kExitRoadWaitSeconds;
  if (c.wait == OpenWait::kRecovery) {
    // The link is cut with the receiver's address out of reach: the channel's
    // recovery waits in its connect.
    ASSERT_EQ(Ask("hold-ports", kProgramCallMs), "ok");
    ASSERT_EQ(Ask("cut-message", kProgramCallMs), "ok");
    ASSERT_EQ(Ask("wait-held-connects at-least 1 " + std::to_string(kStartMs), kStartMs), "held-connects yes")
        << "no recovery came";
  }

  uitest::TimedEnd end(alerts_.alerts());
  // Cancelled when the test returns: it uses its locals.
  uitest::TimerGuard actionTimer;
  auto act = [&] {
    end.Begin();
    Exit(c.action);
  };
  if (c.wait == OpenWait::kExitsOwnStop || c.wait == OpenWait::kRecovery) {
    act();
  } else {
    // The click arrives through the X server; once the receiver has heard its job,
    // the click's handler waits for the answer below this task: the Exit comes in
    // then.
    std::function<void()> poll;
    poll = [&] {
      // Asked without turning the loop: the click must not be handled in here.
      if (standIn_->Ask(std::string("wait-job ") + job + " 1 0") == "job yes") {
        act();
        return;
      }
      actionTimer.id = GuiThread::StartTimer(kExitPollMs, poll);
    };
    actionTimer.id = GuiThread::StartTimer(kExitPollMs, poll);
    ASSERT_NO_FATAL_FAILURE(Click(c.wait == OpenWait::kStop ? "imStop" : "imPlay"));
    // The Exit ended this wait too (it began before it): it returns once the
    // click's handler has.
    Wait([&] { return end.begun(); }, waitBoundSeconds);
  }
  if (c.wait == OpenWait::kRecovery) {
    // The recovery is no wait of the Exit's own: what could sit it out is the
    // program's end after its loop quit, which waits for the player's threads.
    ASSERT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});
    EndProgram();
  }
  // Everything the Exit came into has returned (for the recovery: the program
  // ended).
  const int64_t endedMs = end.ElapsedMs();
  ASSERT_TRUE(end.begun()) << "no Exit came: " << server_->FeatureStatus();
  EXPECT_LT(endedMs, kExitEndsMs) << "the Exit sat out the receiver's wait";
  EXPECT_LT(endedMs + kExitActionMs, static_cast<int64_t>(waitBoundSeconds * 1000));
  RecordProperty("exit_ms", static_cast<int>(endedMs));
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{0});
  // The stop job reached the receiver (the user's, or the Exit's own).
  if (c.wait == OpenWait::kStop || c.wait == OpenWait::kExitsOwnStop) {
    EXPECT_EQ(Ask("wait-job OVC_CMD_StopFeature 1 " + std::to_string(kStartMs), kStartMs), "job yes");
  }
  if (c.wait == OpenWait::kRecovery) {
    // Nothing reaches the receiver over the cut link (the log-out is answered here
    // while the channel recovers); it sees the recovery's connect let go of.
    EXPECT_EQ(Ask("wait-held-connects at-most 0 " + std::to_string(kExitEndsMs), kExitEndsMs), "held-connects yes")
        << "the recovery still connects";
  } else {
    // Whatever the presentation was doing, the receiver heard the log-out.
    EXPECT_EQ(Ask("wait-closed " + std::to_string(kStartMs), kStartMs), "closed yes") << "not logged out";
  }
  EndProgramExit();
  // The Exit asked for the windows to go as it began, within half a second of the
  // action (a call on the fake alerts; the program's own test sees them gone).
  ASSERT_TRUE(Wait([&] { return end.hideCallsAtHalf() >= 0; })) << "the half-second sample did not run";
  EXPECT_GT(end.hideCallsAtHalf(), end.hideCallsBefore())
      << "HideWindowsForExit was not called (on the fake alerts) within half a second";
  // Nothing of the session is told after the Exit.
  EXPECT_EQ(ModalAlerts("The receiver did not stop the presentation; the presentation has been stopped here."), 0u)
      << ModalAlertTexts();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitDuringWaitEndToEndTest,
    ::testing::Values(ExitWaitCase{"start_unanswered_panel_close", OpenWait::kStart, ExitAction::kPanelClose},
                      ExitWaitCase{"start_unanswered_signal", OpenWait::kStart, ExitAction::kSignal},
                      ExitWaitCase{"pause_unanswered_panel_close", OpenWait::kPause, ExitAction::kPanelClose},
                      ExitWaitCase{"pause_unanswered_signal", OpenWait::kPause, ExitAction::kSignal},
                      ExitWaitCase{"resume_unanswered_panel_close", OpenWait::kResume, ExitAction::kPanelClose},
                      ExitWaitCase{"resume_unanswered_signal", OpenWait::kResume, ExitAction::kSignal},
                      ExitWaitCase{"stop_unanswered_panel_close", OpenWait::kStop, ExitAction::kPanelClose},
                      ExitWaitCase{"stop_unanswered_signal", OpenWait::kStop, ExitAction::kSignal},
                      ExitWaitCase{"exits_own_stop_unanswered_panel_close", OpenWait::kExitsOwnStop,
                                   ExitAction::kPanelClose},
                      ExitWaitCase{"exits_own_stop_unanswered_signal", OpenWait::kExitsOwnStop,
                                   ExitAction::kSignal},
                      ExitWaitCase{"recovery_held_in_connect_panel_close", OpenWait::kRecovery,
                                   ExitAction::kPanelClose},
                      ExitWaitCase{"recovery_held_in_connect_signal", OpenWait::kRecovery, ExitAction::kSignal}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace unfollowed_jobs_test
