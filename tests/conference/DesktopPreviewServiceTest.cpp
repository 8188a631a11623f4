// The desktop preview service as a controller runs it, over the conference rig: the
// scripted peer opens a receive ticket on its data service and asks for pictures of
// the test's Xvfb (800 × 600, white with a black top-left quadrant), which are
// read back (the framing, or one packet) and decoded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "conference/DesktopPreviewService.h"
#include "conference/PBCConferenceService.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVDesktopSnapshoter.h"
#include "features/Desktop.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "platform/DisplayPlatform.h"
#include "services/DataService.h"
#include "services/QVDataHandler.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ScriptedPeer.h"
#include "support/conference/RecordingDataService.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/media/JpegPictureDecoder.h"
#include "support/media/SyntheticFrameReader.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"

namespace desktop_preview_service_test {

using qvtest::ConferenceRig;
using qvtest::LogCapture;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

constexpr char kAdminPassword[] = "preview-pw-1";
// No picture of this test comes near it; a longer framing is refused.
constexpr uint64_t kMaxPictureBytes = 16u << 20;
constexpr int kNoCode = 12345;

int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : kNoCode;
}

// A receive ticket of the peer's data service: keeps every payload in order.
class PictureTicket : public QVDataHandler {
 public:
  PictureTicket(DataService* data) : data_(data) { ticket_ = data_->OpenReceiveTicket(0, this); }
  ~PictureTicket() override { data_->CloseReceiveTicket(ticket_); }
  unsigned ticket() const { return ticket_; }

  void OnDataEvent(unsigned, int event, unsigned char* data, unsigned length, int) override {
    if (event != kEventDataReceived || data == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(data, data + length);
  }
  std::vector<std::vector<uint8_t>> Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  size_t PacketCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  // The framed pictures complete so far; false when the framing is broken (a
  // length over the cap).
  bool Framed(std::vector<std::vector<uint8_t>>* pictures) const {
    pictures->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = 0;
    while (i < packets_.size()) {
      if (packets_[i].size() != 8) return false;
      uint64_t length = 0;
      for (uint8_t b : packets_[i]) length = (length << 8) | b;
      if (length > kMaxPictureBytes) return false;
      std::vector<uint8_t> picture;
      size_t j = i + 1;
      while (picture.size() < length && j < packets_.size()) {
        picture.insert(picture.end(), packets_[j].begin(), packets_[j].end());
        ++j;
      }
      if (picture.size() < length) return true;  // still coming
      if (picture.size() > length) return false;
      pictures->push_back(std::move(picture));
      i = j;
    }
    return true;
  }
  bool WaitFramed(size_t count, std::vector<std::vector<uint8_t>>* pictures) const {
    return qvtest::WaitUntil([&] { return Framed(pictures) && pictures->size() >= count; });
  }

 private:
  DataService* const data_;
  unsigned ticket_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;  // guarded by mutex_
};

// Decodes |jpeg| and checks its size, a dark top-left quadrant and light elsewhere.
void ExpectDesktopPicture(const std::vector<uint8_t>& jpeg, int width, int height) {
  qvtest::DecodedJpeg decoded;
  ASSERT_TRUE(qvtest::DecodeJpeg(jpeg, &decoded));
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  const int w = width / 4;
  const int h = height / 4;
  EXPECT_LT(qvtest::MeanYCbCr(decoded, w / 2, h / 2, w, h).y, 40);
  EXPECT_GT(qvtest::MeanYCbCr(decoded, width / 2 + w / 2, h / 2, w, h).y, 215);
  EXPECT_GT(qvtest::MeanYCbCr(decoded, w / 2, height / 2 + h / 2, w, h).y, 215);
  EXPECT_GT(qvtest::MeanYCbCr(decoded, width / 2 + w / 2, height / 2 + h / 2, w, h).y, 215);
}

// The Xvfb painted, the process's display platform on it (it is opened at its
// first use, so DISPLAY is set before any desktop is made) and a worker standing in
// for the user interface's thread.
class DesktopPreviewServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    client_ = std::make_unique<qvtest::X11TestClient>(server->display());
    ASSERT_TRUE(client_->ok());
    client_->Reset();
    // A white screen with a black top-left quadrant.
    ASSERT_TRUE(client_->PaintQuadrantScreen());
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ASSERT_TRUE(DefaultDisplayPlatform()->Displays()->IsAvailable())
        << "the process's display platform was opened before the test set DISPLAY";
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
    registered_ = true;
    host_->ResetForTesting();
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(kAdminPassword);
    host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr);
  }
  void TearDown() override {
    tickets_.clear();
    if (rig_ != nullptr) {
      rig_->Stop();
      EXPECT_TRUE(rig_->WaitForExit());
      rig_->Dispose();
      rig_.reset();
    }
    if (registered_) DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_.Stop();
    host_->ResetForTesting();
    if (client_ != nullptr && client_->ok()) client_->Reset();
  }

  // A controller hosting a joiner of |role| (0: none asked for), or logged in to
  // the peer when |hostMode| is false.
  void Launch(bool hostMode, int role) {
    rig_ = std::make_unique<ConferenceRig>();
    ConferenceRig::Options options =
        hostMode ? ConferenceRig::Hosting("previewer") : ConferenceRig::Options();
    options.host_mode = hostMode;
    ASSERT_TRUE(rig_->Launch(options));
    // The preview service is made once the controller's thread runs.
    ASSERT_TRUE(qvtest::WaitUntil([this] {
      bool made = false;
      tasks_.Run(rig_->controller()->GetThread(),
                 [&] { made = rig_->controller()->GetPreviewServiceForTesting() != nullptr; });
      return made;
    }));
    if (hostMode && role != 0) {
      Map attrs;
      attrs["RoleType"] = QVObj(int32_t{role});
      attrs["Password"] = QVObj(kAdminPassword);
      ScriptedPeer::Result set = rig_->peer()->Issue("SetAttributes", attrs);
      ASSERT_TRUE(set.returned);
      ASSERT_EQ(CodeOf(set.values), 0);
    }
  }
  PictureTicket* NewTicket() {
    tickets_.push_back(std::make_unique<PictureTicket>(rig_->peer()->data()));
    EXPECT_NE(tickets_.back()->ticket(), 0u);
    return tickets_.back().get();
  }
  // The "ErrorCode" of the command's return (kNoCode when none came).
  int32_t Ask(const std::string& command, const Map& args) {
    ScriptedPeer::Result result = rig_->peer()->Issue(command, args);
    return result.returned ? CodeOf(result.values) : kNoCode;
  }
  static Map Args(std::initializer_list<std::pair<const char*, QVObj>> values) {
    Map args;
    for (const auto& [key, value] : values) args[key] = value;
    return args;
  }
  // Waits until the service holds no serializer and no single-packet ticket.
  bool WaitServiceIdle() {
    return qvtest::WaitUntil([this] {
      size_t held = 1;
      tasks_.Run(rig_->controller()->GetThread(), [&] {
        auto* service = dynamic_cast<DesktopPreviewService*>(
            rig_->controller()->GetPreviewServiceForTesting());
        held = service == nullptr ? 1 : service->SerializerCount() + service->DirectTicketCount();
      });
      return held == 0;
    });
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  std::unique_ptr<qvtest::X11TestClient> client_;
  qvtest::WorkerExecutor gui_;
  bool registered_ = false;
  ThreadTasks tasks_;
  std::unique_ptr<ConferenceRig> rig_;
  std::vector<std::unique_ptr<PictureTicket>> tickets_;
};

TEST_F(DesktopPreviewServiceTest, OnlyARxTicketGivesA640x480Picture) {
  ASSERT_NO_FATAL_FAILURE(Launch(true, 2));
  PictureTicket* ticket = NewTicket();
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview2, Args({{"RxTicket", QVObj(int32_t(ticket->ticket()))}})), 0);
  std::vector<std::vector<uint8_t>> pictures;
  ASSERT_TRUE(ticket->WaitFramed(1, &pictures));
  ExpectDesktopPicture(pictures[0], 640, 480);
  // The length packet stands alone, the pieces are at most 0x8000 bytes.
  for (const auto& packet : ticket->Packets()) EXPECT_LE(packet.size(), 0x8000u);
  EXPECT_TRUE(WaitServiceIdle());
}

TEST_F(DesktopPreviewServiceTest, GetPreviewSendsOnePacketUnframed) {
  ASSERT_NO_FATAL_FAILURE(Launch(true, 2));
  PictureTicket* ticket = NewTicket();
  LogCapture log(talk_base::LS_INFO, true);
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview,
                Args({{"RxTicket", QVObj(int32_t(ticket->ticket()))},
                      {"Width", QVObj(int32_t{320})},
                      {"Height", QVObj(int32_t{200})}})),
            0);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return ticket->PacketCount() >= 1; }));
  EXPECT_TRUE(WaitServiceIdle());
  EXPECT_TRUE(log.Contains("has been sent!!!"));
  const auto packets = ticket->Packets();
  ASSERT_EQ(packets.size(), 1u);
  ExpectDesktopPicture(packets[0], 320, 200);
}

struct ArgumentCase {
  const char* label;
  const char* command;
  std::vector<std::pair<const char*, QVObj>> args;  // besides "RxTicket"
  bool noTicket;
  int32_t code;
  int width, height;  // of the picture made, 0 for none
};

// Refused requests make nothing: a request that follows them is the only picture
// on the ticket.
TEST_F(DesktopPreviewServiceTest, ArgumentsOutOfRangeAreRefused) {
  const ArgumentCase cases[] = {
      {"no RxTicket", kQVDTSCmdGetPreview2, {}, true, -2, 0, 0},
      {"no RxTicket, one packet", kQVDTSCmdGetPreview, {}, true, -2, 0, 0},
      {"RxTicket 0", kQVDTSCmdGetPreview2, {{"RxTicket", QVObj(int32_t{0})}}, false, -2, 0, 0},
      {"RxTicket 65536", kQVDTSCmdGetPreview2, {{"RxTicket", QVObj(int32_t{65536})}}, false, -2, 0, 0},
      {"RxTicket text", kQVDTSCmdGetPreview2, {{"RxTicket", QVObj("7")}}, false, -2, 0, 0},
      {"Width 15", kQVDTSCmdGetPreview2, {{"Width", QVObj(int32_t{15})}}, false, -1, 0, 0},
      {"Width 3841", kQVDTSCmdGetPreview2, {{"Width", QVObj(int32_t{3841})}}, false, -1, 0, 0},
      {"Height 15", kQVDTSCmdGetPreview, {{"Height", QVObj(int32_t{15})}}, false, -1, 0, 0},
      {"Height 2161", kQVDTSCmdGetPreview2, {{"Height", QVObj(int32_t{2161})}}, false, -1, 0, 0},
      {"Height 1<<30", kQVDTSCmdGetPreview2, {{"Height", QVObj(int32_t{1 << 30})}}, false, -1, 0, 0},
      {"ExchangeID -1", kQVDTSCmdGetPreview2, {{"ExchangeID", QVObj(int32_t{-1})}}, false, -1, 0, 0},
      {"ExchangeID 65536", kQVDTSCmdGetPreview2, {{"ExchangeID", QVObj(int32_t{65536})}}, false, -1, 0,
       0},
      // The quality is clamped into the quantiser range, not refused.
      {"Quality 0", kQVDTSCmdGetPreview2,
       {{"Quality", QVObj(int32_t{0})}, {"Width", QVObj(int32_t{64})}, {"Height", QVObj(int32_t{48})}},
       false, 0, 64, 48},
      {"Quality 500", kQVDTSCmdGetPreview2,
       {{"Quality", QVObj(int32_t{500})}, {"Width", QVObj(int32_t{64})}, {"Height", QVObj(int32_t{48})}},
       false, 0, 64, 48},
      {"smallest", kQVDTSCmdGetPreview2,
       {{"Width", QVObj(int32_t{16})}, {"Height", QVObj(int32_t{16})}}, false, 0, 16, 16},
  };
  ASSERT_NO_FATAL_FAILURE(Launch(true, 2));
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.label);
    PictureTicket* ticket = NewTicket();
    Map args;
    args["RxTicket"] = QVObj(int32_t(ticket->ticket()));
    if (c.noTicket) args.erase("RxTicket");
    for (const auto& [key, value] : c.args) args[key] = value;
    EXPECT_EQ(Ask(c.command, args), c.code);
    std::vector<std::vector<uint8_t>> pictures;
    if (c.width != 0) {
      ASSERT_TRUE(ticket->WaitFramed(1, &pictures));
      ExpectDesktopPicture(pictures[0], c.width, c.height);
      continue;
    }
    // A refused request made nothing: a picture asked for after it on the same
    // ticket is the first to arrive there.
    Map sentinel;
    sentinel["RxTicket"] = QVObj(int32_t(ticket->ticket()));
    sentinel["Width"] = QVObj(int32_t{32});
    sentinel["Height"] = QVObj(int32_t{24});
    ASSERT_EQ(Ask(kQVDTSCmdGetPreview2, sentinel), 0);
    ASSERT_TRUE(ticket->WaitFramed(1, &pictures));
    ASSERT_EQ(pictures.size(), 1u);
    ExpectDesktopPicture(pictures[0], 32, 24);
  }
  EXPECT_TRUE(WaitServiceIdle());
}

// A picture over one packet's payload is logged and not sent on the single-packet
// road; the next request is served.
TEST_F(DesktopPreviewServiceTest, AnOverlongSinglePacketIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Launch(true, 2));
  // Speckles: a picture that no quality squeezes into one packet at this size.
  for (int i = 0; i < 400; ++i) {
    client_->Fill({(i * 37) % 800, (i * 53) % 600, 3, 3}, (i * 0x9E3779u) & 0xFFFFFF);
  }
  client_->Sync();
  PictureTicket* ticket = NewTicket();
  LogCapture log(talk_base::LS_INFO, true);
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview, Args({{"RxTicket", QVObj(int32_t(ticket->ticket()))},
                                            {"Width", QVObj(int32_t{3840})},
                                            {"Height", QVObj(int32_t{2160})},
                                            {"Quality", QVObj(int32_t{1})}})),
            0);
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview, Args({{"RxTicket", QVObj(int32_t(ticket->ticket()))},
                                            {"Width", QVObj(int32_t{32})},
                                            {"Height", QVObj(int32_t{24})}})),
            0);
  // Scaling and encoding the 4K picture first takes seconds under a sanitizer on a
  // loaded machine.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return ticket->PacketCount() >= 1; }, 6 * qvtest::kLongWaitMs));
  EXPECT_TRUE(WaitServiceIdle());
  EXPECT_TRUE(log.Contains("does not fit one data packet"));
  const auto packets = ticket->Packets();
  ASSERT_EQ(packets.size(), 1u);
  qvtest::DecodedJpeg decoded;
  ASSERT_TRUE(qvtest::DecodeJpeg(packets[0], &decoded));
  EXPECT_EQ(decoded.width, 32);
}

TEST_F(DesktopPreviewServiceTest, TwoRequestsAtOnceBothComplete) {
  ASSERT_NO_FATAL_FAILURE(Launch(true, 2));
  PictureTicket* first = NewTicket();
  PictureTicket* second = NewTicket();
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview2, Args({{"RxTicket", QVObj(int32_t(first->ticket()))},
                                             {"Width", QVObj(int32_t{800})},
                                             {"Height", QVObj(int32_t{600})}})),
            0);
  EXPECT_EQ(Ask(kQVDTSCmdGetPreview2, Args({{"RxTicket", QVObj(int32_t(second->ticket()))},
                                             {"Width", QVObj(int32_t{400})},
                                             {"Height", QVObj(int32_t{300})}})),
            0);
  std::vector<std::vector<uint8_t>> a;
  std::vector<std::vector<uint8_t>> b;
  ASSERT_TRUE(first->WaitFramed(1, &a));
  ASSERT_TRUE(second->WaitFramed(1, &b));
  ExpectDesktopPicture(a[0], 800, 600);
  ExpectDesktopPicture(b[0], 400, 300);
  EXPECT_TRUE(WaitServiceIdle());
}

struct RoleCase {
  const char* label;
  bool hostMode;
  int role;
  int32_t code;
};

// In host mode only the administrator's peer gets this desktop.
TEST_F(DesktopPreviewServiceTest, HostModeServesOnlyTheAdministrator) {
  const RoleCase cases[] = {
      {"host, role 2", true, 2, 0},
      {"host, role 1", true, 1, -1},
      {"host, no role", true, 0, -1},
      {"logged in to the peer", false, 0, 0},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(Launch(c.hostMode, c.role));
    PictureTicket* ticket = NewTicket();
    LogCapture log(talk_base::LS_INFO, true);
    const Map args = Args({{"RxTicket", QVObj(int32_t(ticket->ticket()))},
                           {"Width", QVObj(int32_t{32})},
                           {"Height", QVObj(int32_t{24})}});
    EXPECT_EQ(Ask(kQVDTSCmdGetPreview2, args), c.code);
    EXPECT_EQ(Ask(kQVDTSCmdGetPreview, args), c.code);
    if (c.code == 0) {
      ASSERT_TRUE(qvtest::WaitUntil([&] { return ticket->PacketCount() >= 1; }));
    }
    EXPECT_TRUE(WaitServiceIdle());
    EXPECT_EQ(log.Contains("is not the administrator"), c.code != 0);
    tickets_.clear();
    rig_->Stop();
    ASSERT_TRUE(rig_->WaitForExit());
    rig_->Dispose();
    rig_.reset();
  }
}

}  // namespace desktop_preview_service_test

namespace desktop_preview_service_alone_test {

using qvtest::RecordingDataService;
using qvtest::ThreadTasks;

// A desktop whose reader draws the frame pattern, or answers every capture NO.
class PatternDesktop : public Desktop {
 public:
  explicit PatternDesktop(bool captures) : reader_(1280, 720) { reader_.SetCaptureAnswer(captures); }
  bool Init(bool) override { return true; }
  VideoFrameReader* GetVideoFrameReader() override { return &reader_; }
  void Query(const std::string&, QVSRect*, bool) override {}

 private:
  qvtest::SyntheticFrameReader reader_;
};

// The service alone on an owner thread standing in for the controller's, with a
// data service that records and reports, and a command taken by calling OnCommand
// from the test's thread (the delivery thread).
class DesktopPreviewServiceAloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner_.Start());
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
  }
  void TearDown() override {
    EXPECT_TRUE(tasks_.Run(&owner_, [this] { service_.reset(); }));
    owner_.Stop();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_.Stop();
  }
  void Make(bool captures, bool report) {
    if (report) data_.SetThread(&owner_);
    ASSERT_TRUE(tasks_.Run(&owner_, [this, captures] {
      service_ = std::make_unique<DesktopPreviewService>([captures] {
        return std::make_unique<QVDesktopSnapshoter>(
            [captures]() -> Desktop* { return new PatternDesktop(captures); });
      });
      service_->Init(&owner_, nullptr, &data_);
      service_->Start();
    }));
  }
  int32_t Ask(int width, int height) {
    Map args;
    args["RxTicket"] = QVObj(int32_t{9});
    args["Width"] = QVObj(int32_t{width});
    args["Height"] = QVObj(int32_t{height});
    Map returns;
    service_->OnCommand(kQVDTSCmdGetPreview2, &args, &returns);
    return returns[kQVSErrorCodeKey].ToInt32();
  }
  size_t Serializers() {
    size_t count = 99;
    EXPECT_TRUE(tasks_.Run(&owner_, [&] { count = service_->SerializerCount(); }));
    return count;
  }

  talk_base::Thread owner_;
  ThreadTasks tasks_;
  qvtest::WorkerExecutor gui_;
  RecordingDataService data_;
  std::unique_ptr<DesktopPreviewService> service_;
};

struct FailureCase {
  const char* label;
  bool captures;
  std::vector<int> takes;  // the length packet's first
  size_t packets;          // offered in all
};

// A serializer that fails is deleted as one that ends (its ticket closed), and an
// empty capture sends nothing.
TEST_F(DesktopPreviewServiceAloneTest, AFailedSerializerIsDeletedAndAnEmptyCaptureSendsNothing) {
  const int all = RecordingDataService::kAll;
  const FailureCase cases[] = {
      {"write error in the first piece", true, {all, RecordingDataService::kWriteError}, 2},
      {"refused first piece", true, {all, -1}, 2},
      {"refused length", true, {-1}, 1},
      {"capture answers no", false, {}, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(tasks_.Run(&owner_, [this] { service_.reset(); }));
    data_.Reset();
    data_.Script(c.takes);
    ASSERT_NO_FATAL_FAILURE(Make(c.captures, true));
    EXPECT_EQ(Ask(320, 200), 0);
    // The request, then what the serializer's end posted.
    ASSERT_TRUE(tasks_.Flush(&owner_));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Serializers() == 0; }));
    EXPECT_EQ(data_.Packets().size(), c.packets);
    if (c.packets != 0) {
      EXPECT_EQ(data_.Closed(), std::vector<unsigned>{RecordingDataService::kTicket});
    }
  }
}

// A picture whose sending goes well: its pieces come at each sent event, and the
// serializer goes at the end; one still sending at Stop goes with its ticket.
TEST_F(DesktopPreviewServiceAloneTest, SerializersGoWhenDoneOrAtStop) {
  ASSERT_NO_FATAL_FAILURE(Make(true, true));
  EXPECT_EQ(Ask(640, 360), 0);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Serializers() == 0 && !data_.Packets().empty(); }));
  std::vector<uint8_t> picture;
  const auto packets = data_.Packets();
  for (size_t i = 1; i < packets.size(); ++i) {
    picture.insert(picture.end(), packets[i].offered.begin(), packets[i].offered.end());
  }
  ASSERT_EQ(packets[0].offered.size(), 8u);
  uint64_t length = 0;
  for (uint8_t b : packets[0].offered) length = (length << 8) | b;
  EXPECT_EQ(length, picture.size());
  qvtest::DecodedJpeg decoded;
  ASSERT_TRUE(qvtest::DecodeJpeg(picture, &decoded));
  EXPECT_EQ(decoded.width, 640);
  EXPECT_EQ(decoded.height, 360);

  // No sent events from here on: the next picture stays after its length.
  ASSERT_TRUE(tasks_.Run(&owner_, [this] { service_.reset(); }));
  data_.Reset();
  ASSERT_NO_FATAL_FAILURE(Make(true, false));
  EXPECT_EQ(Ask(640, 360), 0);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return data_.Packets().size() == 1; }));
  EXPECT_EQ(Serializers(), 1u);
  ASSERT_TRUE(tasks_.Run(&owner_, [this] { service_->Stop(); }));
  EXPECT_EQ(Serializers(), 0u);
  EXPECT_EQ(data_.Closed(), std::vector<unsigned>{RecordingDataService::kTicket});
  // Stopped: a request is answered but makes nothing.
  EXPECT_EQ(Ask(64, 48), 0);
  ASSERT_TRUE(tasks_.Flush(&owner_));
  EXPECT_EQ(data_.Packets().size(), 1u);
}

}  // namespace desktop_preview_service_alone_test
