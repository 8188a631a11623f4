// The presenting road as the shell drives it: a player on the LAN domain connects
// with "PBC_ConferenceService" to the receiver stand-in on 127.0.0.1, issues the
// job "KZ_CMD_Transfer", and the stand-in starts the desktop on either road
// ("HostStartFeature": the player opens the channels; "StartFeature": the stand-in
// connects them to the player's channel port). The desktop is the test's Xvfb at
// 800x600, white with a black top-left quadrant, and the system sound a 440 Hz tone
// played into the "Soundflower (2ch)" sink of a private PulseAudio; the stand-in
// decodes both and moves the pointer with an HID record. Then the stops, suspends
// and faults a user would meet: the receiver closing the feature's channels, a
// suspend and resume, a wrong code, a refused job, the receiver going away or
// going silent mid-stream, or ending the session in order or with a reset (the
// session ends, no thread of it left, and the user interface hears why).
#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVOperationManager.h"
#include "domain/BelongingsRecord.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "services/QVCommandHandler.h"
#include "services/QVJob.h"
#include "features/SFAudioReader.h"
#include "features/SFAudioReaderConfiguration.h"
#include "player/QVPlayerCheckPoints.h"
#include "support/WorkerExecutor.h"
#include "support/conference/CheckpointRecorder.h"
#include "support/conference/EventJournal.h"
#include "support/conference/RecordingGUIDelegate.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanHosting.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/player/QVPlayerTestSupport.h"
#include "support/receiver/FirstJobEvent.h"
#include "support/media/AudioDecoding.h"
#include "support/platform/GapFreeStretches.h"
#include "support/platform/PulseAudioServer.h"
#include "support/platform/PulseTonePlayer.h"
#include "support/platform/ServerProcess.h"
#include "support/platform/XvfbServer.h"
#include "support/platform/XvfbFixture.h"
#include "support/receiver/ReceiverStandIn.h"

namespace presenting_road_test {

using qvtest::kLongWaitMs;
using qvtest::ReceiverStandIn;

constexpr char kStatus[] = "PresentingRoadTest_Domain_Status";
constexpr char kCode[] = "2468";
// A start sets up channels (a 1 s pause on the host road) and rebuilds the
// pipeline on the GUI executor: bounds for a slow, sanitized machine.
constexpr int kStartMs = 30000;
constexpr int kPicturesMs = 30000;
// Audio packets waited for at first (a second of sound), and at most while no
// stretch of the tone without a gap is as long as the check's window.
constexpr size_t kFirstAudioPackets = 50;
constexpr size_t kMostAudioPackets = 250;
// The tone is played at half scale; the silence sent in place of dropped packets
// decodes far below this.
constexpr float kQuietLevel = 0.01f;
// Remote input; the desktop adds one video slice and its audio.
constexpr uint32_t kVideoOptions = kQVFeatureOption_PeerHIDControl;

// Feature and controller states the GUI delegate hears.
constexpr int kFeatureRunning = 1002;
constexpr int kFeatureSuspended = 1005;
constexpr int kControllerEnded = 1004;

enum class Road { kHostStart, kPeerStart };

std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kHostStart ? "HostStartFeature" : "StartFeature";
}

// The "ErrorCode" of the first "QV_PBC_CMD_StartFeatureReturn" (a GUI start).
class StartReturn : public QVCommandHandler {
 public:
  void OnCommand(const std::string& name, Map* arguments, Map*) override {
    if (name != "QV_PBC_CMD_StartFeatureReturn" || arguments == nullptr) return;
    first_.Give(qvtest::ErrorCodeOf(*arguments));
  }
  bool Wait(int32_t* code, int ms) { return first_.Wait(code, ms); }

 private:
  qvtest::FirstCode first_;
};

// The names of this process's threads, as /proc gives them.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(tasks);
  return names;
}

// Threads of a presenting session (the controller, the hub's events, remote input,
// the pipeline's stages), by the names Linux keeps.
std::vector<std::string> SessionThreads() {
  static const char* const kPrefixes[] = {"PBC_", "LanHub", "QVHID", "VS", "VideoStream",
                                          "Transporter"};
  std::vector<std::string> found;
  for (const std::string& name : ThreadNames()) {
    for (const char* prefix : kPrefixes) {
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
  }
  return found;
}

// One PulseAudio for the test process (the player opens its audio devices once per
// process) with the tone playing into its loopback sink; both end at exit, the
// server by its PID.
struct SharedSound {
  SharedSound() {
    server = qvtest::PulseAudioServer::Start(&why);
    if (server == nullptr) return;
    setenv("PULSE_SERVER", server->server().c_str(), 1);
    tone = std::make_unique<qvtest::PulseTonePlayer>(server->server(), "sfloop",
                                                     qvtest::PulseAudioServer::kRate, 440.0, 440.0);
    if (!tone->ok()) why = "the tone cannot be played";
  }
  ~SharedSound() {
    tone.reset();
    server.reset();
  }
  bool ok() const { return server != nullptr && tone != nullptr && tone->ok(); }

  std::string why;
  std::unique_ptr<qvtest::PulseAudioServer> server;
  std::unique_ptr<qvtest::PulseTonePlayer> tone;
};

SharedSound& Sound() {
  static SharedSound sound;
  return sound;
}

std::string HidMove(int32_t x, int32_t y) {
  const int32_t fields[5] = {1, 0, 0, x, y};
  std::string out;
  for (int32_t field : fields) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<char>((static_cast<uint32_t>(field) >> (8 * i)) & 0xFF));
    }
  }
  return out;
}

int MeanLumaOf(const qvtest::DecodedLuma& p, int x, int y, int w, int h) {
  int64_t sum = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) sum += p.y[static_cast<size_t>(j) * p.width + i];
  }
  return static_cast<int>(sum / (static_cast<int64_t>(w) * h));
}

class PresentingRoadTest : public qvtest::XvfbFixture, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    // Skipped only where a server is not installed; one that does not start fails.
    if (qvtest::FindServerProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (qvtest::FindServerProgram("pulseaudio").empty()) {
      GTEST_SKIP() << "pulseaudio is not installed";
    }
    ASSERT_NE(qvtest::XvfbServer::Shared(), nullptr) << qvtest::XvfbServer::SkipReason();
    ASSERT_TRUE(Sound().ok()) << Sound().why;
    qvtest::XvfbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // As the user interface sets it: the system sound comes from the loopback sink.
    Map sound;
    sound["VALUE"] = QVObj(kSoundflowerDeviceText);
    DefaultNotificationManager()->PostNotification(QV_VSP_System_Sound_Output, sound);
    // The player's desktop captures the default display.
    setenv("DISPLAY", name().c_str(), 1);
    // A white screen with a black top-left quadrant.
    ASSERT_TRUE(client().PaintQuadrantScreen());

    QVLanChannelCreator::ResetForTesting();
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
    ASSERT_TRUE(harness_.Start());
    player_ = harness_.player();
    // The player's reception and channel port, where a peer connects the channels.
    const lantest::LanHost host =
        lantest::StartLanHosting(player_, {lantest::kLanTestDomainName, "user", "1234", kStatus});
    domain_ = host.domain;
    ASSERT_GT(host.port, 0);

    ReceiverStandIn::Options options;
    options.loginCode = kCode;
    standIn_ = std::make_unique<ReceiverStandIn>(options);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartProblem();
  }

  void TearDown() override {
    if (HasFailure() && standIn_ != nullptr) {
      for (const std::string& note : standIn_->Notes()) {
        std::fprintf(stderr, "stand-in: %s\n", note.c_str());
      }
    }
    if (player_ != nullptr) {
      for (QVPlaybackController* controller : player_->GetPlaybackControllers()) {
        player_->Disconnect(controller);
      }
      EXPECT_TRUE(qvtest::WaitUntil([&] { return player_->GetPlaybackControllers().empty(); },
                                    kStartMs));
      player_->StopService();
    }
    if (standIn_ != nullptr) standIn_->Stop();
    harness_.Destroy();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_.Stop();
    QVLanChannelCreator::ResetForTesting();
    qvtest::XvfbFixture::TearDown();
  }

  BelongingsRecord Record(const std::string& code) {
    BelongingsRecord record;
    record.m_Name = "StandIn";
    record.m_Address = "127.0.0.1";
    record.m_Port = standIn_->ReceptionPort();
    record.m_UserName = "user";
    record.m_Password = code;
    record.m_WantedFeature = kQVFeature_ConferenceInfo;
    record.m_DiscoveringState = 1;
    record.DomainHandle = domain_;
    return record;
  }

  // Connects as the shell does; the controller reports to the recording delegate.
  int Connect(const std::string& code, QVPlaybackController** controller) {
    const int result = player_->Connect(Record(code), "PBC_ConferenceService", controller);
    if (result == 0) {
      (*controller)->SetGUIDelegate(&delegate_);
      EXPECT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));
    }
    return result;
  }

  // A play: the job "KZ_CMD_Transfer" (its first event's code in *jobCode), then,
  // when the job was taken, the stand-in's start on the test's road. The start's
  // ErrorCode, or the job's when it was refused.
  int32_t Play(QVPlaybackController* controller, int32_t* jobCode = nullptr) {
    Map args;
    args["JobName"] = QVObj("KZ_CMD_Transfer");
    args["NextName"] = QVObj("presenter");
    args["FeatureID"] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
    qvtest::FirstJobEvent events;
    std::unique_ptr<QVJob> job(controller->IssueJob2Peer("KZ_CMD_Transfer", args, &events));
    EXPECT_NE(job, nullptr);
    int32_t code = ReceiverStandIn::kNoAnswer;
    EXPECT_TRUE(events.Wait(&code, kLongWaitMs));
    job.reset();
    if (jobCode != nullptr) *jobCode = code;
    if (code != 0) return code;
    const auto start = ReceiverStandIn::StartArgs("QV_Feature_Desktop", kVideoOptions);
    return GetParam() == Road::kHostStart
               ? standIn_->StartByHost(start, kStartMs)
               : standIn_->StartByPeer(start, QVLanChannelCreator::CurrentChannelPort(), kStartMs);
  }

  // Connects, plays and waits for the first pictures.
  void Present(QVPlaybackController** controller) {
    ASSERT_EQ(Connect(kCode, controller), 0);
    ASSERT_EQ(Play(*controller), 0);
    ASSERT_TRUE(standIn_->WaitMedia(1, kStartMs));
    ASSERT_TRUE(standIn_->Media()->WaitForPackets(0, 3, kPicturesMs));
  }

  // The session is over: no controller, no thread of it.
  void ExpectSessionGone(int ms) {
    EXPECT_TRUE(qvtest::WaitUntil([&] { return player_->GetPlaybackControllers().empty(); }, ms));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return SessionThreads().empty(); }, kLongWaitMs))
        << ::testing::PrintToString(SessionThreads());
  }

  qvtest::EventJournal journal_;
  qvtest::CheckpointRecorder checkpoints_{&journal_};
  qvtest::RecordingGUIDelegate delegate_{&journal_};
  qvtest::WorkerExecutor gui_;
  playertest::PlayerHarness harness_;
  QVPlayer* player_ = nullptr;
  QVLanDomain* domain_ = nullptr;
  std::unique_ptr<ReceiverStandIn> standIn_;
};

TEST_P(PresentingRoadTest, TheDesktopAndItsSoundReachTheReceiverAndItsInputComesBack) {
  QVPlaybackController* controller = nullptr;
  ASSERT_NO_FATAL_FAILURE(Present(&controller));
  qvtest::TestReceiver* media = standIn_->Media();
  ASSERT_TRUE(media->WaitForPackets(0, 6, kPicturesMs));
  std::string problems;
  std::vector<qvtest::DecodedLuma> pictures = media->Decode(1, &problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(pictures.empty());
  const qvtest::DecodedLuma& last = pictures.back();
  ASSERT_EQ(last.width, 800);
  ASSERT_EQ(last.height, 600);
  EXPECT_LT(MeanLumaOf(last, 40, 40, 320, 220), 40);
  EXPECT_GT(MeanLumaOf(last, 440, 40, 320, 220), 200);
  EXPECT_GT(MeanLumaOf(last, 40, 340, 320, 220), 200);

  // The system sound decodes to the tone. A path that falls behind sends silence
  // for what it dropped, so the tone is measured on the longest stretch without
  // such a gap, past the codec's start; that stretch holds the check's window
  // (0.2 s) or the check fails. While none is that long, more sound is waited for.
  ASSERT_TRUE(media->WaitForSetting(kStartMs));
  std::vector<float> tone;
  size_t window = 0;
  int rate = 0;
  for (size_t packets = kFirstAudioPackets;; packets += kFirstAudioPackets) {
    ASSERT_TRUE(media->WaitForAudio(packets, kPicturesMs));
    std::vector<float> left;
    problems.clear();
    ASSERT_TRUE(standIn_->DecodeAudio(&left, &rate, &problems)) << problems;
    ASSERT_GT(rate, 0);
    window = static_cast<size_t>(rate / 5);
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(window, left.size())));
    // Silence: 2.5 ms below 1/50 of the tone's amplitude.
    const qvtest::SoundStretch stretch =
        qvtest::LongestStretchWithoutGap(left, kQuietLevel, static_cast<size_t>(rate / 400));
    tone = qvtest::SamplesOf(left, stretch);
    if (tone.size() >= window || packets >= kMostAudioPackets) break;
  }
  ASSERT_GE(tone.size(), window) << "no stretch without a gap as long as the check's window";
  EXPECT_NEAR(qvtest::ToneFrequency(tone, rate), 440.0, 5.0);

  // The receiver's pointer lands on the shared display.
  ASSERT_TRUE(standIn_->SendHid(HidMove(123, 77)));
  int32_t x = -1;
  int32_t y = -1;
  EXPECT_TRUE(qvtest::WaitUntil(
      [&] { return client().QueryPointer(&x, &y) && x == 123 && y == 77; }, kLongWaitMs))
      << x << "," << y;

  // A scale word makes the pictures smaller; 1.0 brings the full size back.
  struct ScaleCase {
    uint32_t word;
    int width;
    int height;
  };
  const ScaleCase scales[] = {{0x66180012, 532, 400}, {0x66180011, 800, 600}};
  for (const ScaleCase& scale : scales) {
    SCOPED_TRACE(scale.word);
    media->QueuePaceWord(scale.word);
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
          std::string ignored;
          const std::optional<qvtest::DecodedLuma> now = media->NewestPicture(&ignored);
          return now.has_value() && now->width == scale.width && now->height == scale.height;
        },
        kPicturesMs));
  }
  EXPECT_EQ(media->Failure(), "");
}

TEST_P(PresentingRoadTest, TheReceiversStopEndsTheFeatureOnceAndASecondPlayWorks) {
  QVPlaybackController* controller = nullptr;
  ASSERT_NO_FATAL_FAILURE(Present(&controller));
  standIn_->StopMedia();
  ASSERT_TRUE(journal_.WaitFor("CHECKPOINT", kQVCheckPoint_FeatureExiting, 1, nullptr, kStartMs));

  ASSERT_EQ(Play(controller), 0);
  ASSERT_TRUE(standIn_->WaitMedia(2, kStartMs));
  ASSERT_TRUE(standIn_->Media()->WaitForPackets(0, 3, kPicturesMs));
  std::string problems;
  EXPECT_FALSE(standIn_->Media()->Decode(1, &problems).empty());
  EXPECT_EQ(problems, "");
  EXPECT_EQ(journal_.Count("CHECKPOINT", kQVCheckPoint_FeatureExiting), 1);
}

TEST_P(PresentingRoadTest, SuspendAndResumeFromTheReceiver) {
  QVPlaybackController* controller = nullptr;
  ASSERT_NO_FATAL_FAILURE(Present(&controller));
  qvtest::StandInArgs feature;
  feature["FeatureName"] = qvtest::StandInText("QV_Feature_Desktop");
  const int suspended = journal_.Count("OnFeatureStatusChanged", kFeatureSuspended);
  const int resumed = journal_.Count("OnFeatureStatusChanged", kFeatureRunning);
  ASSERT_EQ(standIn_->CallForCode("HostSuspendFeature", feature, kLongWaitMs), 0);
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kFeatureSuspended, suspended + 1, nullptr, kStartMs));
  ASSERT_EQ(standIn_->CallForCode("HostResumeFeature", feature, kLongWaitMs), 0);
  ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kFeatureRunning, resumed + 1, nullptr, kStartMs));
  const size_t before = standIn_->Media()->Packets(0).size();
  EXPECT_TRUE(standIn_->Media()->WaitForPackets(0, before + 3, kPicturesMs));
}

TEST_P(PresentingRoadTest, AWrongCodeIsRefusedAndLeavesNothing) {
  QVPlaybackController* controller = nullptr;
  EXPECT_EQ(Connect("1357", &controller), 4);
  EXPECT_EQ(controller, nullptr);
  EXPECT_EQ(standIn_->Refused(), 1);
  ExpectSessionGone(kLongWaitMs);
}

TEST_P(PresentingRoadTest, ARefusedJobStartsNothing) {
  standIn_->SetJobAnswer("KZ_CMD_Transfer", -3);
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(kCode, &controller), 0);
  int32_t jobCode = 0;
  EXPECT_EQ(Play(controller, &jobCode), -3);
  EXPECT_EQ(jobCode, -3);
  EXPECT_EQ(standIn_->MediaSets(), 0);
  player_->Disconnect(controller);
  ExpectSessionGone(kStartMs);
  EXPECT_TRUE(standIn_->WaitMessageChannelClosed(kLongWaitMs));
}

TEST_P(PresentingRoadTest, AStartTheReceiverRefusesLeavesNothingRunning) {
  // The user's own start: the player asks the receiver with "StartFeature".
  standIn_->SetAnswer("StartFeature", -5);
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(kCode, &controller), 0);
  Map args;
  args["FeatureName"] = QVObj("QV_Feature_Desktop");
  StartReturn started;
  ASSERT_TRUE(controller->Command("QV_PBC_CMD_StartFeature", args, &started));
  int32_t code = 0;
  ASSERT_TRUE(started.Wait(&code, kStartMs));
  EXPECT_EQ(code, -5);
  ASSERT_TRUE(standIn_->WaitCommand("StartFeature", 1, kLongWaitMs));
  EXPECT_EQ(standIn_->Commands().back().values["FeatureName"].value, "QV_Feature_Desktop");
  EXPECT_EQ(standIn_->MediaSets(), 0);
  player_->Disconnect(controller);
  ExpectSessionGone(kStartMs);
}

TEST_P(PresentingRoadTest, TheReceiverGoingAwayOrSilentEndsTheSession) {
  enum class Fault { kCloseEverything, kSilent, kEndSession, kResetMidMessage };
  struct Case {
    const char* label;
    Fault fault;
    // What the controller's end tells the user interface.
    bool peerSilent;
    bool peerEnded;
  };
  // The silent receiver is given up after the transporter's recovery (12 s of
  // silence) fails to get an answer. A receiver that ends the session closes the
  // connection and refuses its recovery; a reset in the middle of a message is a
  // lost connection, though the receiver refuses the recovery likewise.
  const Case cases[] = {{"closes everything", Fault::kCloseEverything, false, false},
                        {"goes silent", Fault::kSilent, true, false},
                        {"ends the session", Fault::kEndSession, false, true},
                        {"resets mid-message", Fault::kResetMidMessage, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QVPlaybackController* controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(Present(&controller));
    const int ended = journal_.Count("OnPBCStatusChanged", kControllerEnded);
    switch (c.fault) {
      case Fault::kCloseEverything:
        standIn_->CloseEverything();
        break;
      case Fault::kSilent:
        standIn_->SetSilent(true);
        break;
      case Fault::kEndSession:
        standIn_->EndSession(ReceiverStandIn::SessionEnd::kOrderly);
        break;
      case Fault::kResetMidMessage:
        standIn_->EndSession(ReceiverStandIn::SessionEnd::kResetMidMessage);
        break;
    }
    ExpectSessionGone(60000);
    // What the user sees: the controller's end, once, and why.
    const std::vector<qvtest::JournalEntry> told = journal_.Of("OnPBCStatusChanged");
    std::vector<qvtest::JournalEntry> ends;
    for (const qvtest::JournalEntry& entry : told) {
      if (entry.value == kControllerEnded) ends.push_back(entry);
    }
    ASSERT_EQ(ends.size(), static_cast<size_t>(ended + 1));
    const Map& info = ends.back().info;
    const auto silent = info.find("PeerSilent");
    const auto peerEnded = info.find("PeerEnded");
    EXPECT_EQ(silent != info.end() && silent->second.ToBool(), c.peerSilent);
    EXPECT_EQ(peerEnded != info.end() && peerEnded->second.ToBool(), c.peerEnded);
    // A fresh receiver for the next case.
    standIn_->Stop();
    ReceiverStandIn::Options options;
    options.loginCode = kCode;
    standIn_ = std::make_unique<ReceiverStandIn>(options);
    ASSERT_TRUE(standIn_->Start()) << standIn_->StartProblem();
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, PresentingRoadTest,
                         ::testing::Values(Road::kHostStart, Road::kPeerStart), RoadName);

// Pauses and resumes as a driver issues them: each job follows the receiver's order
// for the last one within milliseconds. The receiver answers "OVC_CMD_SuspendFeature"
// ("OVC_CMD_ResumeFeature") and orders "HostSuspendFeature" ("HostResumeFeature") at
// once; the player's event thread writes that order's return while the driver's
// next job goes out. The soak's length and screen come from the environment:
// QV_PAUSE_SOAK_CYCLES (default kPauseSoakCycles, kept short for CI) and
// QV_PAUSE_SOAK_SCREEN (WIDTHxHEIGHT, one of the test modes: 800x600, 1280x720,
// 1920x1080; default 800x600).
class PauseResumeSoakTest : public PresentingRoadTest {
 protected:
  static constexpr int kPauseSoakCycles = 5;

  static int Cycles() {
    const char* text = std::getenv("QV_PAUSE_SOAK_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : kPauseSoakCycles;
  }
  // The screen asked for: true with (0, 0) when none is.
  static bool Screen(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    const char* text = std::getenv("QV_PAUSE_SOAK_SCREEN");
    if (text == nullptr || *text == '\0') return true;
    return std::sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
  }

  // The job as the panels issue it for this client's desktop; its first event's
  // code (kNoAnswer when none came).
  int32_t Issue(QVPlaybackController* controller, const char* name) {
    Map args;
    args["JobName"] = QVObj(name);
    args["JoinerID"] = QVObj("presenter");
    args["Requester"] = QVObj("presenter");
    args["FeatureID"] = QVObj(static_cast<uint32_t>(1));
    qvtest::FirstJobEvent events;
    std::unique_ptr<QVJob> job(controller->IssueJob2Peer(name, args, &events));
    int32_t code = ReceiverStandIn::kNoAnswer;
    if (job == nullptr || !events.Wait(&code, kLongWaitMs)) return ReceiverStandIn::kNoAnswer;
    return code;
  }
};

TEST_P(PauseResumeSoakTest, EveryPauseAndResumeIsAnsweredWhileTheReceiverFollowsAtOnce) {
  int32_t width = 0;
  int32_t height = 0;
  ASSERT_TRUE(Screen(&width, &height)) << "QV_PAUSE_SOAK_SCREEN is not WIDTHxHEIGHT";
  if (width != 0) {
    ASSERT_TRUE(client().SetOutputSize(width, height)) << width << "x" << height;
  }
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  // The log's last lines when the soak fails.
  struct LogTail {
    qvtest::LogCapture& log;
    ~LogTail() {
      if (!::testing::Test::HasFailure()) return;
      const std::vector<std::string> lines = log.Lines();
      for (size_t i = lines.size() > 200 ? lines.size() - 200 : 0; i < lines.size(); ++i) {
        std::fprintf(stderr, "log: %s\n", lines[i].c_str());
      }
    }
  } tail{log};
  QVPlaybackController* controller = nullptr;
  ASSERT_NO_FATAL_FAILURE(Present(&controller));
  const int cycles = Cycles();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " of " + std::to_string(cycles));
    const int suspended = journal_.Count("OnFeatureStatusChanged", kFeatureSuspended);
    ASSERT_EQ(Issue(controller, "OVC_CMD_SuspendFeature"), 0);
    ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kFeatureSuspended, suspended + 1,
                                 nullptr, kStartMs));
    const int resumed = journal_.Count("OnFeatureStatusChanged", kFeatureRunning);
    ASSERT_EQ(Issue(controller, "OVC_CMD_ResumeFeature"), 0);
    ASSERT_TRUE(journal_.WaitFor("OnFeatureStatusChanged", kFeatureRunning, resumed + 1, nullptr,
                                 kStartMs));
  }
  EXPECT_EQ(log.Count("Send job msg error"), 0);
  EXPECT_EQ(log.Count("re-establishing channel"), 0);
  const size_t before = standIn_->Media()->Packets(0).size();
  EXPECT_TRUE(standIn_->Media()->WaitForPackets(0, before + 3, kPicturesMs));
}

INSTANTIATE_TEST_SUITE_P(HostRoad, PauseResumeSoakTest, ::testing::Values(Road::kHostStart),
                         RoadName);

}  // namespace presenting_road_test
