// Conference joiners in processes of their own over the real LAN domain on
// 127.0.0.1: this binary hosts (a player with StartService on the LAN domain), each
// joiner is a conference_joiner child that logs in with QVPlayer::Connect as
// "PBC_ConferenceService" under an id of its own and sends
// "QV_PBC_CMD_Set_Attributes". Covered: the administrator role taken by one joiner
// and refused to the next, a joiner replaced by a second process of its id from the
// same address, a joiner killed with SIGKILL leaving the registry (and the role).
// No password reaches the host's log or a joiner's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/conference/ConferenceLanFixtures.h"

namespace conference_over_lan_test {

using namespace conference_lan_fixtures;

TEST_F(ConferenceOverLanTest, OneJoinerTakesTheAdministratorRoleAndTheNextIsRefused) {
  JoinerProcess* north = LogIn("north");
  JoinerProcess* south = LogIn("south");
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 2; }));

  EXPECT_EQ(north->SetAttributes(1, "Nora", "-"), 0);
  EXPECT_EQ(north->SetAttributes(2, "Nora", kWrongPassword), -1);
  EXPECT_FALSE(host_->IsAdminExist());
  EXPECT_EQ(north->SetAttributes(2, "Nora", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), -2);

  // The host recorded the role and the name of the administrator only.
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerChanged, "north"));
  int32_t northRole = 0;
  for (ConferenceObserverRecorder::Heard& heard : observer_->Calls()) {
    if (heard.status != QVConferenceObserver::kJoinerChanged) continue;
    EXPECT_EQ(std::string(heard.info["JoinerID"].ToCString()), "north");
    if (heard.info.count("RoleType") != 0) northRole = heard.info["RoleType"].ToInt32();
  }
  EXPECT_EQ(northRole, 2);
  EXPECT_TRUE(host_->IsJoinerExist("north"));
  EXPECT_TRUE(host_->IsJoinerExist("south"));
}

TEST_F(ConferenceOverLanTest, ASecondProcessOfAJoinerIdFromTheSameAddressReplacesTheFirst) {
  JoinerProcess* first = LogIn("east");
  JoinerProcess* second = LogIn("east", 2);
  EXPECT_EQ(observer_->StatusesOf("east"),
            (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                              QVConferenceObserver::kJoinerLeft,
                              QVConferenceObserver::kJoinerJoined}));
  // The first session ends; its process notices and exits by itself.
  EXPECT_TRUE(first->WaitEnded());
  int status = -1;
  ASSERT_TRUE(first->child().WaitExit(kJoinerExitWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 1; }));

  // The newcomer's session is the one the host serves.
  EXPECT_EQ(second->SetAttributes(2, "Eve", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
  EXPECT_TRUE(host_->IsJoinerExist("east"));
}

TEST_F(ConferenceOverLanTest, AKilledJoinerLeavesTheRegistryAndTheRole) {
  JoinerProcess* west = LogIn("west");
  JoinerProcess* south = LogIn("south");
  ASSERT_EQ(west->SetAttributes(2, "Walt", kSecondPassword), 0);
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), -2);

  west->child().Kill();
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "west"));
  EXPECT_FALSE(host_->IsJoinerExist("west"));
  EXPECT_FALSE(host_->IsAdminExist());
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 1; }));

  // The role is free again.
  EXPECT_EQ(south->SetAttributes(2, "Sam", kSecondPassword), 0);
  EXPECT_TRUE(host_->IsAdminExist());
}

// The safety net of a test that dies: a joiner left alone ends by itself.
TEST_F(ConferenceOverLanTest, AJoinerLeftAloneExitsAtItsDeadline) {
  joiners_.push_back(std::make_unique<JoinerProcess>(port_, "alone", 200));
  ChildProcess& child = joiners_.back()->child();
  ASSERT_TRUE(child.started());
  int status = -1;
  // Its start alone may take seconds on a loaded machine.
  ASSERT_TRUE(child.WaitExit(kJoinerExitWaitMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == joiner::kDeadlineExit) << status;
  EXPECT_TRUE(observer_->Calls().empty());
}

// The host's GUI starts the desktop of a joiner: the joiner presents and the host
// shows it; a second start is refused and leaves the running one alone; a suspend
// and a resume ordered from the host reach the joiner's feature (1005, then 1002
// again) and the pictures go on; the host's stop ends the feature on both sides,
// each posting checkpoint 5 once. A second start works the same way, and its stop
// comes while the joiner is suspended.
TEST_F(ConferenceRoadsTest, TheHostsStartMakesAJoinerPresent) {
  JoinerProcess* north = LogInPresenter("north");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int shown = consumer_.record().Pictures();
    ASSERT_EQ(HostCommand(kCmdStartFeature, "north"), 0);
    ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Running), 2 * round - 1));
    ExpectHostShows(shown, kPictureStep);
    // The host shows through a feature of its own, which runs.
    EXPECT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running, round));
    EXPECT_EQ(HostCommand(kCmdStartFeature, "north"), CSFeatureStarts::kRunningHost);
    ExpectHostShows(shown, 2 * kPictureStep);

    ASSERT_EQ(HostCommand(kCmdSuspendFeature, "north"), 0);
    ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Suspended), round));
    const int beforeResume = consumer_.record().Pictures();
    ASSERT_EQ(HostCommand(kCmdResumeFeature, "north"), 0);
    ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Running), 2 * round));
    ExpectHostShows(beforeResume, kPictureStep);
    if (round == 2) {
      ASSERT_EQ(HostCommand(kCmdSuspendFeature, "north"), 0);
      ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Suspended), 3));
    }

    ASSERT_EQ(HostCommand(kCmdStopFeature, "north"), 0);
    // The joiner's feature lost its channels and ended there.
    ASSERT_TRUE(north->WaitLine(CheckpointLine(5), round));
    ASSERT_TRUE(north->WaitLine(FeatureLine(kQVFeatureState_Exit), round));
    ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5, round));
    EXPECT_EQ(north->Count(CheckpointLine(5)), round);
    EXPECT_EQ(HostCheckpoints(5), round);
    EXPECT_EQ(consumer_.record().Get().live, 0);
  }
  Quit(north);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "north"));
  // Nothing more came on either side.
  EXPECT_EQ(north->Count(CheckpointLine(5)), 2);
  EXPECT_EQ(HostCheckpoints(5), 2);
  EXPECT_EQ(consumer_.record().Get().made, 2);
}

// A joiner's own start: refused while it is an ordinary joiner, taken once it
// holds the administrator role; then the host presents and the joiner shows it. A
// second start is refused and leaves the running one alone. The joiner's suspend
// and resume reach the host's feature (1005, then 1002 and pictures again); the
// joiner stops while the host is suspended, and the host's feature ends all the
// same (checkpoint 5 once on each side).
TEST_F(ConferenceRoadsTest, AnAdministratorJoinersStartMakesTheHostPresent) {
  JoinerProcess* admin = LogInPresenter("admin");
  EXPECT_EQ(admin->FeatureCommand(joiner::kStart, kDesktop), -1);
  ASSERT_EQ(admin->SetAttributes(2, "Ada", kSecondPassword), 0);

  ASSERT_EQ(admin->FeatureCommand(joiner::kStart, kDesktop), 0);
  // The host presents through a feature of its own, which runs.
  EXPECT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running));
  ExpectJoinerShows(admin, kPictureStep);
  EXPECT_EQ(admin->FeatureCommand(joiner::kStart, kDesktop), -1);
  ExpectJoinerShows(admin, 2 * kPictureStep);

  ASSERT_EQ(admin->FeatureCommand(joiner::kSuspend, kDesktop), 0);
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Suspended));
  const int beforeResume = admin->WaitPictures(0).decoded;
  ASSERT_EQ(admin->FeatureCommand(joiner::kResume, kDesktop), 0);
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running, 2));
  ExpectJoinerShows(admin, beforeResume + kPictureStep);
  ASSERT_EQ(admin->FeatureCommand(joiner::kSuspend, kDesktop), 0);
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Suspended, 2));

  ASSERT_EQ(admin->FeatureCommand(joiner::kStop, kDesktop), 0);
  ASSERT_TRUE(admin->WaitLine(CheckpointLine(5)));
  // The host's feature lost its channels and ended here.
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5));
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Exit));
  Quit(admin);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "admin"));
  EXPECT_EQ(admin->Count(CheckpointLine(5)), 1);
  EXPECT_EQ(HostCheckpoints(5), 1);
}

// A presenting joiner that dies: the host's controller for it ends and takes the
// feature that showed it along (its consumer stopped), and the joiner leaves the
// registry. The feature's own exit (its stream ended) may come first and stop it
// with checkpoint 5, never twice.
TEST_F(ConferenceRoadsTest, APresenterKilledWhilePresentingEndsTheHostsSide) {
  JoinerProcess* west = LogInPresenter("west");
  ASSERT_EQ(HostCommand(kCmdStartFeature, "west"), 0);
  ExpectHostShows(0, kPictureStep);
  west->child().Kill();
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "west"));
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", PBCConferenceService::kCheckPointControllerExited));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return HostedControllers() == 0; }));
  EXPECT_EQ(consumer_.record().Get().live, 0);
  EXPECT_LE(HostCheckpoints(5), 1);
  EXPECT_FALSE(host_->IsJoinerExist("west"));
}

// Either side may stop what the other started: the presenting joiner stops the
// host's start, and the host's user interface stops the administrator joiner's
// start. The showing side's consumer sees its stream end and its feature ends
// there; checkpoint 5 comes once on each side per stop.
TEST_F(ConferenceRoadsTest, EitherSideStopsTheFeature) {
  JoinerProcess* south = LogInPresenter("south");
  ASSERT_EQ(HostCommand(kCmdStartFeature, "south"), 0);
  ExpectHostShows(0, kPictureStep);
  ASSERT_EQ(south->FeatureCommand(joiner::kStop, kDesktop), 0);
  ASSERT_TRUE(south->WaitLine(CheckpointLine(5)));
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kQVFeatureState_Exit));
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5));
  EXPECT_EQ(consumer_.record().Get().live, 0);

  ASSERT_EQ(south->SetAttributes(2, "Sue", kSecondPassword), 0);
  ASSERT_EQ(south->FeatureCommand(joiner::kStart, kDesktop), 0);
  ExpectJoinerShows(south, kPictureStep);
  ASSERT_EQ(HostCommand(kCmdStopFeature, "south"), 0);
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5, 2));
  ASSERT_TRUE(south->WaitLine(CheckpointLine(5), 2));
  ASSERT_TRUE(south->WaitLine(FeatureLine(kQVFeatureState_Exit), 2));
  // The stopped feature is gone on both sides: a new start runs.
  ASSERT_EQ(south->FeatureCommand(joiner::kStart, kDesktop), 0);
  ExpectJoinerShows(south, 2 * kPictureStep);
  ASSERT_EQ(south->FeatureCommand(joiner::kStop, kDesktop), 0);
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", 5, 3));
  Quit(south);
  ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerLeft, "south"));
  EXPECT_EQ(south->Count(CheckpointLine(5)), 3);
  EXPECT_EQ(HostCheckpoints(5), 3);
}

}  // namespace conference_over_lan_test
