// The conference the receiver stand-in hosts, seen by a peer written by hand: its
// joiners answer "GetJoinerList", joiners coming and going are pushed while a peer
// is logged in, and a start job naming a joiner starts it (reported to the peer)
// while other jobs change nothing; the stop of the presenting joiner ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MessageDigest.h"
#include "support/kit/KitTime.h"
#include "support/lan/RawLanPeer.h"
#include "support/receiver/ReceiverStandIn.h"

namespace receiver_stand_in_conference_test {

using lantest::RawFrame;
using lantest::RawLanPeer;
using lantest::RawLogInAnswer;
using qvtest::kLongWaitMs;
using qvtest::ReceiverStandIn;
using qvtest::StandInArgs;
using qvtest::StandInCommand;

constexpr char kCode[] = "3579";
constexpr char kAlpha[] = "Brisola_ClientA_alpha";
constexpr char kBravo[] = "Brisola_ClientB_bravo";

class ReceiverStandInConferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReceiverStandIn::Options options;
    options.loginCode = kCode;
    standIn_ = std::make_unique<ReceiverStandIn>(options);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartProblem();
  }
  void TearDown() override { standIn_->Stop(); }

  void OpenSession() {
    ASSERT_TRUE(peer_.SendLogIn(standIn_->ReceptionPort(), "u", talk_base::MD5Hex(kCode), 128, kLongWaitMs));
    RawLogInAnswer answer;
    ASSERT_TRUE(peer_.ReadLogInAnswer(&answer, kLongWaitMs));
    ASSERT_EQ(answer.accept, 0);
    ASSERT_TRUE(peer_.OpenMessageChannel(answer.videoPort, answer.token, kLongWaitMs));
    ASSERT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));
  }
  // The next frame read, as a command; its type in *type.
  StandInCommand Next(uint16_t* type = nullptr) {
    RawFrame frame;
    StandInCommand command;
    EXPECT_TRUE(peer_.ReadFrame(&frame, kLongWaitMs));
    if (type != nullptr) *type = frame.type;
    EXPECT_TRUE(qvtest::ParseStandInCommand(frame.payload, &command)) << frame.payload;
    return command;
  }
  void SendJob(const std::string& name, StandInArgs args, const std::string& event) {
    args["EventCallName"] = qvtest::StandInText(event);
    ASSERT_TRUE(peer_.SendFrames({{11, qvtest::ComposeStandInCommand(0, name, args, false)}}));
  }
  static std::string Value(const StandInCommand& command, const char* key) {
    auto it = command.values.find(key);
    return it != command.values.end() ? it->second.value : "(absent)";
  }

  std::unique_ptr<ReceiverStandIn> standIn_;
  RawLanPeer peer_;
};

TEST_F(ReceiverStandInConferenceTest, JoinersAnswerTheListAndComingAndGoingIsPushed) {
  // Before any peer: kept, nothing to push to.
  ASSERT_TRUE(standIn_->AddHostJoiner(kAlpha));
  ASSERT_TRUE(standIn_->AddHostJoiner(kAlpha));  // once only
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  ASSERT_TRUE(peer_.SendFrames({RawLanPeer::Command("GetJoinerList", 4)}));
  uint16_t type = 0;
  StandInCommand list = Next(&type);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(list.name, "GetJoinerList");
  EXPECT_EQ(Value(list, "ErrorCode"), "0");
  EXPECT_EQ(Value(list, "J0"), kAlpha);
  EXPECT_EQ(list.values.count("J1"), 0u);

  ASSERT_TRUE(standIn_->AddHostJoiner(kBravo));
  StandInCommand added = Next(&type);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(added.name, "AddJoiner");
  EXPECT_FALSE(added.wantsReturn);
  EXPECT_EQ(Value(added, "JoinerID"), kBravo);
  EXPECT_EQ(standIn_->HostJoiners(), (std::vector<std::string>{kAlpha, kBravo}));

  // A joiner it does not have: refused, nothing pushed (the next frame is the
  // real removal's).
  EXPECT_FALSE(standIn_->RemoveHostJoiner("Brisola_ClientZ_none"));
  ASSERT_TRUE(standIn_->RemoveHostJoiner(kAlpha));
  StandInCommand removed = Next();
  EXPECT_EQ(removed.name, "RemoveJoiner");
  EXPECT_EQ(Value(removed, "JoinerID"), kAlpha);

  // A scripted answer wins over the joiners.
  standIn_->SetReturnValue("GetJoinerList", "X", qvtest::StandInText("scripted"));
  ASSERT_TRUE(peer_.SendFrames({RawLanPeer::Command("GetJoinerList", 5)}));
  list = Next();
  EXPECT_EQ(Value(list, "X"), "scripted");
  EXPECT_EQ(list.values.count("J0"), 0u);
}

TEST_F(ReceiverStandInConferenceTest, AStartNamingAJoinerStartsItAndItsStopEndsIt) {
  ASSERT_TRUE(standIn_->AddHostJoiner(kAlpha));
  ASSERT_TRUE(standIn_->AddHostJoiner(kBravo));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  auto start = [](const std::string& next) {
    return StandInArgs{{"NextName", qvtest::StandInText(next)}, {"FeatureID", qvtest::StandInU32(1)}};
  };

  // Not one of its joiners, then a refused start: only the job's events.
  SendJob("KZ_CMD_Transfer", start("Brisola_ClientZ_none"), "_1_E_KZ_CMD_Transfer");
  EXPECT_EQ(Next().name, "_1_E_KZ_CMD_Transfer");
  standIn_->SetJobAnswer("KZ_CMD_Transfer", -3);
  SendJob("KZ_CMD_Transfer", start(kBravo), "_2_E_KZ_CMD_Transfer");
  EXPECT_EQ(Value(Next(), "ErrorCode"), "-3");
  EXPECT_EQ(standIn_->HostPresenter(), "");

  // Accepted: the event, then the joiner reported presenting.
  standIn_->SetJobAnswer("KZ_CMD_Transfer", 0);
  SendJob("KZ_CMD_Transfer", start(kBravo), "_3_E_KZ_CMD_Transfer");
  const StandInCommand event = Next();
  EXPECT_EQ(event.name, "_3_E_KZ_CMD_Transfer");
  EXPECT_EQ(Value(event, "ErrorCode"), "0");
  const StandInCommand play = Next();
  EXPECT_EQ(play.name, "UpdateAdmUIPlay");
  EXPECT_EQ(Value(play, "Presenter"), kBravo);
  EXPECT_EQ(Value(play, "FeatureName"), "QV_Feature_Desktop");
  EXPECT_TRUE(standIn_->WaitHostPresenter(kBravo, kLongWaitMs));

  // A stop for another joiner changes nothing; the presenter's ends it.
  SendJob("OVC_CMD_StopFeature", {{"JoinerID", qvtest::StandInText(kAlpha)}}, "_4_E_OVC_CMD_StopFeature");
  EXPECT_EQ(Next().name, "_4_E_OVC_CMD_StopFeature");
  EXPECT_EQ(standIn_->HostPresenter(), kBravo);
  SendJob("OVC_CMD_StopFeature", {{"JoinerID", qvtest::StandInText(kBravo)}}, "_5_E_OVC_CMD_StopFeature");
  EXPECT_EQ(Next().name, "_5_E_OVC_CMD_StopFeature");
  const StandInCommand stop = Next();
  EXPECT_EQ(stop.name, "UpdateAdmUIStop");
  EXPECT_EQ(Value(stop, "Presenter"), kBravo);
  EXPECT_TRUE(standIn_->WaitHostPresenter("", kLongWaitMs));
}

}  // namespace receiver_stand_in_conference_test
