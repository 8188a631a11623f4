// The playback-controller translator over the fake controller that a real player
// runs: receivers only with a selector, user data and replies, refused issues
// freeing their receivers, the cached data service, the GUI delegate (installed,
// removed, refused, racing its release), properties, and calls after the player
// has deleted the controller.
#include "app/QVPBCAppleTranslator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "AppTestFixtures.h"
#include "app/DataServiceApple.h"
#include "player/QVFeatureTypes.h"
#include "services/DataServiceImp.h"
#include "services/QVJobApple.h"

namespace pbc_translator_test {

using apptest::FakeControllerScript;
using apptest::FakePlaybackController;
using apptest::RecordingDelegate;
using qvtest::kLongWaitMs;

// Adds nothing of its own: Connect, EndController and the members pbc_, controller_ and player_
// used below all come from the base fixture.
class QVPBCAppleTranslatorTest : public apptest::FakeLoginTest {};

TEST_F(QVPBCAppleTranslatorTest, AReturnIsAskedForOnlyWithASelector) {
  Connect();
  EXPECT_TRUE(pbc_->Command("QV_PBC_CMD_SetFPS", QVariantMap{{"QV_PBC_CMD_SetFPS", 30}}, nullptr));
  EXPECT_TRUE(pbc_->IssueCommand2Peer("GetVolume", QVariantMap(), nullptr));
  EXPECT_NE(pbc_->IssueJob2Peer("KZ_CMD_Transfer", QVariantMap(), nullptr), nullptr);
  const auto issued = controller_->IssuedCalls();
  // Asserted before the indexing below, which would otherwise read past the end if an issue had
  // not reached the controller.
  ASSERT_EQ(issued.size(), 3u);
  for (const auto& call : issued) EXPECT_FALSE(call.withHandler) << call.kind;
  EXPECT_EQ(issued[0].args.at("QV_PBC_CMD_SetFPS").ToInt32(), 30);
  // The handle is the controller's own address, which lets a caller tell which controller a
  // translator stands for.
  EXPECT_EQ(pbc_->GetHandle(), static_cast<void*>(controller_));
}

TEST_F(QVPBCAppleTranslatorTest, UserDataReachesTheSelectorAndLeavesTheReplyEmpty) {
  FakeControllerScript script;
  script.answer["ErrorCode"] = QVObj(int32_t(0));
  script.answer["Volume"] = QVObj(int32_t(12));
  Connect(script);
  // Answers may arrive on a thread other than the test's, so the selector and the checks at the
  // end share this lock.
  std::mutex mutex;
  std::vector<QVariant> seconds;
  QVariantMap answers;
  auto selector = [&](const QVariant& answer, QVariant& second) {
    std::lock_guard<std::mutex> lock(mutex);
    answers = answer.toMap();
    // Stored before the overwrite below, so it records what the translator passed in: the user
    // data for the first issue, and a dictionary to fill in for the second.
    seconds.push_back(second);
    second = QVariantMap{{"Reply", 1}};  // ignored with user data
  };
  ASSERT_TRUE(pbc_->IssueCommand2Peer("GetVolume", QVariantMap(), selector, QVariant("mine")));
  // Waiting here, before the second issue, fixes the order. Without it the entries 0 and 1 of
  // seconds and replies could not be matched to their issues. The count is a running total, hence
  // 1 now and 2 later.
  ASSERT_TRUE(controller_->WaitAnswered(1, kLongWaitMs));
  // Without user data the selector's dictionary becomes the reply.
  ASSERT_TRUE(pbc_->IssueCommand2Peer("GetVolume", QVariantMap(), 7, selector));
  ASSERT_TRUE(controller_->WaitAnswered(2, kLongWaitMs));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(answers.value("Volume"), QVariant(qlonglong(12)));
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_EQ(seconds[0], QVariant("mine"));
  EXPECT_EQ(seconds[1].metaType(), QMetaType::fromType<QVariantMap>());
  const std::vector<Map> replies = controller_->Replies();
  ASSERT_EQ(replies.size(), 2u);
  // The selector wrote its dictionary in both calls. With user data present the second argument is
  // not a reply, so what was written there must not travel back to the peer.
  EXPECT_TRUE(replies[0].empty());
  ASSERT_EQ(replies[1].count("Reply"), 1u);
  EXPECT_EQ(replies[1].at("Reply").ToInt32(), 1);
  // The 7 given as third argument of the second issue must reach the controller unchanged as its
  // exchange id.
  EXPECT_EQ(controller_->IssuedCalls()[1].exchangeId, 7);
}

TEST_F(QVPBCAppleTranslatorTest, ARefusedIssueFreesItsReceiverAndUserData) {
  FakeControllerScript script;
  script.acceptCommands = false;
  script.acceptJobs = false;
  Connect(script);
  // The reference count serves as a leak probe. The selector captures one copy, and a receiver
  // that keeps the selector or the user data holds further ones, so a receiver left behind after a
  // refusal would keep the count above 2.
  auto tracker = std::make_shared<int>(0);
  auto selector = [tracker](const QVariant&, QVariant&) {};
  EXPECT_FALSE(pbc_->Command("QV_PBC_CMD_StopFeature", QVariantMap(), selector));
  EXPECT_FALSE(pbc_->IssueCommand2Peer("GetVolume", QVariantMap(), selector,
                                       QVariant::fromValue(tracker)));
  EXPECT_EQ(pbc_->IssueJob2Peer("KZ_CMD_Transfer", QVariantMap(), selector), nullptr);
  // Only the test's own copies are left: the receivers and their user data went.
  EXPECT_EQ(tracker.use_count(), 2);  // |tracker| and |selector|
}

TEST_F(QVPBCAppleTranslatorTest, TheDataServiceIsWrappedOnceAndOnlyIt) {
  DataServiceImp service;
  FakeControllerScript script;
  script.dataService = &service;
  Connect(script);
  DataServiceApple* first = nullptr;
  DataServiceApple* second = nullptr;
  ASSERT_TRUE(pbc_->GetServiceProvider(kPlayerServiceDataServiceName, &first));
  ASSERT_TRUE(pbc_->GetServiceProvider(kPlayerServiceDataServiceName, &second));
  // Both calls must hand out the same wrapper, so the two callers share one object and neither may
  // delete it.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->m_pService(), &service);
  DataServiceApple* untouched = nullptr;
  EXPECT_FALSE(pbc_->GetServiceProvider("PlayerService_CommandService", &untouched));
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(QVPBCAppleTranslatorTest, PropertiesAreConvertedAndUnknownOnesLeaveTheValue) {
  FakeControllerScript script;
  script.properties["IsAdminExist"] = QVObj(true);
  script.properties["Version"] = QVObj(uint32_t(0x10003));
  Connect(script);
  QVariant value;
  ASSERT_TRUE(pbc_->GetProperty("IsAdminExist", &value));
  EXPECT_EQ(value, QVariant(true));
  ASSERT_TRUE(pbc_->GetProperty("Version", &value));
  // The uint32 property arrives widened to an unsigned 64-bit value, following the same rule as
  // command answers.
  EXPECT_EQ(value, QVariant(qulonglong(0x10003)));
  // Preset to a recognisable value, so that a failed read which cleared or replaced the caller's
  // variant would be caught.
  value = QVariant(7);
  EXPECT_FALSE(pbc_->GetProperty("IsConferenceControlDisable", &value));
  EXPECT_EQ(value, QVariant(7));
  EXPECT_EQ(pbc_->GetFeature("QV_Feature_ConferenceInfo"), nullptr);
}

TEST_F(QVPBCAppleTranslatorTest, TheDelegateHearsTheControllerUntilItIsRemoved) {
  Connect();
  RecordingDelegate delegate;
  ASSERT_TRUE(pbc_->SetGUIDelegate(&delegate));
  EXPECT_NE(controller_->GetGUIDelegate(), nullptr);
  // Three calls from the fake controller give one callback of each kind, in the order listed
  // below.
  controller_->CallDelegate(3);
  ASSERT_TRUE(controller_->WaitDelegateCalls(kLongWaitMs));
  EXPECT_EQ(delegate.Calls(),
            (std::vector<std::string>{"CanFeatureStart:QV_Feature_ConferenceInfo",
                                      "OnFeatureStatusChanged:QV_Feature_ConferenceInfo:1002:1",
                                      "OnPBCStatusChanged:1004"}));
  EXPECT_EQ(delegate.LastHandle(), pbc_->GetHandle());
  // Null removes it and tells the controller.
  ASSERT_TRUE(pbc_->SetGUIDelegate(nullptr));
  EXPECT_EQ(controller_->GetGUIDelegate(), nullptr);
  // The controller still performs its three calls, now with no delegate set. Waiting for them to
  // finish is what gives the unchanged count of 3 a meaning; checked earlier, it could hold just
  // because nothing had run yet.
  controller_->CallDelegate(3);
  ASSERT_TRUE(controller_->WaitDelegateCalls(kLongWaitMs));
  EXPECT_EQ(delegate.Count(), 3);
}

TEST_F(QVPBCAppleTranslatorTest, ARefusedDelegateHearsNothing) {
  FakeControllerScript script;
  script.acceptDelegate = false;
  Connect(script);
  RecordingDelegate delegate;
  // After a refusal the translator must report false and leave nothing behind that could still
  // forward calls. The calls made next prove it by leaving the count at 0.
  EXPECT_FALSE(pbc_->SetGUIDelegate(&delegate));
  controller_->CallDelegate(3);
  ASSERT_TRUE(controller_->WaitDelegateCalls(kLongWaitMs));
  EXPECT_EQ(delegate.Count(), 0);
}

TEST_F(QVPBCAppleTranslatorTest, CallsAfterThePlayerDeletedTheControllerAnswerFalse) {
  DataServiceImp service;
  FakeControllerScript script;
  // The service and the property are set up on purpose: both would be found on a live controller,
  // so the false answers below come from its deletion and not from missing data.
  script.dataService = &service;
  script.properties["IsAdminExist"] = QVObj(true);
  Connect(script);
  RecordingDelegate delegate;
  ASSERT_TRUE(pbc_->SetGUIDelegate(&delegate));
  // From here on pbc_ outlives its controller. Each call has to notice that and answer false or
  // null, without reaching through the old pointer.
  EndController();
  EXPECT_FALSE(pbc_->Command("QV_PBC_CMD_StopFeature", QVariantMap(), nullptr));
  EXPECT_FALSE(pbc_->IssueCommand2Peer("GetVolume", QVariantMap(), nullptr));
  EXPECT_EQ(pbc_->IssueJob2Peer("KZ_CMD_Transfer", QVariantMap(), nullptr), nullptr);
  QVariant value;
  EXPECT_FALSE(pbc_->GetProperty("IsAdminExist", &value));
  // Removing is refused as well as installing, since there is no controller left to tell. A caller
  // must not take false here as a sign that its delegate is still being called.
  EXPECT_FALSE(pbc_->SetGUIDelegate(nullptr));
  EXPECT_FALSE(pbc_->SetGUIDelegate(&delegate));
  DataServiceApple* provider = nullptr;
  EXPECT_FALSE(pbc_->GetServiceProvider(kPlayerServiceDataServiceName, &provider));
  EXPECT_EQ(player_->GetPlaybackControllers(), nullptr);
}

TEST_F(QVPBCAppleTranslatorTest, DelegateCallsRacingTheReleaseNeverReachAReleasedDelegate) {
  Connect();
  // Repeated because the overlap is a matter of timing: 300 calls are under way while the delegate
  // is removed, and one round might miss the critical moment. A late call would use freed memory,
  // so it would more likely show as a crash or a sanitizer report than as a failed check.
  for (int round = 0; round < 20; ++round) {
    auto delegate = std::make_unique<RecordingDelegate>();
    ASSERT_TRUE(pbc_->SetGUIDelegate(delegate.get()));
    controller_->CallDelegate(300);
    // Removed while the controller's thread calls it: once SetGUIDelegate returns
    // no call runs in it any more, so it may go at once.
    ASSERT_TRUE(pbc_->SetGUIDelegate(nullptr));
    delegate.reset();
  }
  // A second translator over the same controller, destroyed while its delegate is
  // being called.
  for (int round = 0; round < 20; ++round) {
    auto delegate = std::make_unique<RecordingDelegate>();
    auto list = player_->GetPlaybackControllers();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    ASSERT_TRUE((*list)[0]->SetGUIDelegate(delegate.get()));
    controller_->CallDelegate(300);
    // The list must go before the delegate. Destroying its translator is what detaches the
    // delegate and waits out a running call; in the opposite order the controller's thread could
    // still enter a freed object.
    list.reset();
    delegate.reset();
  }
  // Waits for the calls queued over all rounds before checking that the last destroyed translator
  // left no delegate installed.
  EXPECT_TRUE(controller_->WaitDelegateCalls(kLongWaitMs));
  EXPECT_EQ(controller_->GetGUIDelegate(), nullptr);
}

}  // namespace pbc_translator_test
