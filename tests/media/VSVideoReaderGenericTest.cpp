// The generic video reader driven by the synthetic frame reader, with probes as the
// encoder (output 1 in, frame-done token back) and as the pace control (output 2).
#include "media/VSVideoReaderGeneric.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/NotificationManager.h"
#include "media/GenericVRConfig.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "support/kit/KitTime.h"
#include "support/media/FramePattern.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/SyntheticFrameReader.h"

namespace {

using qvtest::kLongWaitMs;
using qvtest::PatternRect;
using qvtest::PictureView;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;
using qvtest::SyntheticFrameReader;
using qvtest::WaitUntil;

// How long a test waits for something that must not happen.
constexpr int kQuietMs = 200;

// A reader with its boards, its frame reader and two probes: |encoder| takes
// output 1, records the configuration notices and events and gives the frame-done
// token back; |pace| takes output 2. Frame rate 0 (no pacing) unless changed.
class ReaderRig {
 public:
  // Video size goes to the boards and frame size to the source, so a test can make them differ;
  // the mirror area test feeds 640x360 frames into a 320x180 output. The alignment is passed to
  // the source and also kept here, because Start must work out the same pitch.
  ReaderRig(int videoWidth, int videoHeight, int frameWidth, int frameHeight,
            int rowAlignment = 0, int32_t boardFrameRate = 0)
      : boards(videoWidth, videoHeight, boardFrameRate),
        source(frameWidth, frameHeight, rowAlignment),
        row_alignment_(rowAlignment) {}
  // Runs before the members are destroyed, so the reader is stopped and gone while the boards,
  // source and probes it points to still exist.
  ~ReaderRig() { End(); }

  // Makes and initialises a reader with the boards published on this thread and
  // wires it to the probes.
  bool Make(NotificationManager* manager = DefaultNotificationManager()) {
    // Holds the boards published until Make returns, which covers Init. If Init fails, the reader
    // pointer is already set, so End still stops and destroys it.
    auto published = boards.Publish();
    reader = new VSVideoReaderGeneric(manager);
    if (!reader->Init(&source)) return false;
    reader->ConnectData(&encoder);
    encoder.ConnectControl(reader);
    reader->ConnectControl(&pace);
    reader->SignalVideoConfig.connect(sigc::mem_fun(encoder, &ProbeStage::OnVideoConfig));
    encoder.Watch(reader);
    return true;
  }
  // Tells the encoder probe where the frames carry their numbers, then starts.
  bool Start(int outWidth, int outHeight, PatternRect area) {
    int pitch = outWidth * 4;
    // Rounds the row up to the next multiple of the alignment: 100 pixels give 400 bytes, and with
    // alignment 64 that is (400 + 63) / 64 * 64 = 448.
    if (row_alignment_ > 0) pitch = (pitch + row_alignment_ - 1) / row_alignment_ * row_alignment_;
    encoder.SetFrameLayout(outWidth, outHeight, pitch, area);
    return reader->Start();
  }
  // Takes the output size from the feature board and expects the picture to fill it. A test whose
  // picture has side bars, or whose output is scaled down, must pass the size and rectangle
  // itself.
  bool Start() {
    const int w = static_cast<int>(boards.feature.ResolutionWidth);
    const int h = static_cast<int>(boards.feature.ResolutionHeight);
    return Start(w, h, {0, 0, w, h});
  }
  void End() {
    // Makes End repeatable: it does nothing before Make or after an earlier End. A test that
    // destroys the reader itself must set the pointer to null for the same reason.
    if (reader == nullptr) return;
    reader->Stop();
    reader->Destroy(true);
    reader = nullptr;
  }
  // The frame number buffer |i| holds now.
  int NumberInBuffer(int i, PatternRect area) {
    // Reads the pixels straight from the source's buffer, so it also shows frames that were
    // captured but not yet sent. The number is sampled on the middle row of the area.
    const MacVideoFrameBuffer::PixelBuffer p = source.Buffers().Buffer(i)->GetPixelBuffer();
    return qvtest::ReadFrameNumber({p.data, p.width, p.height, p.bytesPerRow, 4}, area,
                                   area.y + area.height / 2);
  }
  bool IsBuffer(const void* data) {
    // Compares addresses, not contents: a held copy shows the same picture as a buffer but lies
    // elsewhere in memory.
    for (int i = 0; i < source.Buffers().count(); ++i) {
      if (source.Buffers().Buffer(i)->Lock() == data) return true;
    }
    return false;
  }
  // Packets whose pixels are not a frame buffer's: sends of the held copy.
  std::vector<ProbeStage::Packet> Copies() {
    std::vector<ProbeStage::Packet> copies;
    // Works on a snapshot of the packets taken at the call, so a polling test has to call this
    // again to see newer copies.
    for (const auto& p : encoder.Packets()) {
      if (!IsBuffer(p.data)) copies.push_back(p);
    }
    return copies;
  }
  void SetSheetFps(int32_t fps) { boards.sheet.SetProperty(QV_Feature_Video_FPS, QVObj(fps)); }
  // Starts at 500 frames a second, lets two frames go, suspends and waits until the
  // held copy has gone |copies| times.
  bool StartAndSuspend(size_t copies) {
    // At 500 frames a second the interval is 2 ms, so the frames and the repeated copies come
    // quickly without running unpaced. A timeout at any step gives false.
    SetSheetFps(500);
    if (!Start() || !encoder.WaitForPackets(2, kLongWaitMs)) return false;
    reader->Suspend();
    return WaitUntil([&] { return Copies().size() >= copies; });
  }

  PipelineBoards boards;
  SyntheticFrameReader source;
  ProbeStage encoder;
  ProbeStage pace;
  // Owned through Destroy, not delete. Null means there is nothing left for End to do.
  VSVideoReaderGeneric* reader = nullptr;

 private:
  const int row_alignment_;
};

// Sets the process-wide scale-down setting for a scope.
class ScopedScaleDown {
 public:
  explicit ScopedScaleDown(bool on) { Post(on); }
  // Posts false instead of restoring an earlier value, so the end of an inner scope would switch
  // the setting off for the outer one too.
  ~ScopedScaleDown() { Post(false); }

 private:
  static void Post(bool on) {
    DefaultNotificationManager()->PostNotification(QV_VS_Scale_Down_HiDPI, Map{{"VALUE", on}});
  }
};

TEST(VSVideoReaderGenericTest, AtMostOneFrameIsInFlight) {
  ReaderRig rig(160, 90, 160, 90);
  ASSERT_TRUE(rig.Make());
  // With the token kept back, the first frame stays in flight until the test calls ReleaseFrame.
  rig.encoder.SetAutoRelease(false);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.encoder.WaitForPackets(1, kLongWaitMs));
  // The reader has gone on to capture the next frame, and then waits.
  ASSERT_TRUE(rig.source.WaitForCaptures(2, kLongWaitMs));
  EXPECT_FALSE(rig.encoder.WaitForPackets(2, kQuietMs));
  // One frame is with the encoder and one is captured and waiting. A third capture would mean that
  // the reader runs ahead of the token.
  EXPECT_EQ(rig.source.CaptureCount(), 2);
  const PatternRect whole{0, 0, 160, 90};
  auto packets = rig.encoder.Packets();
  EXPECT_EQ(packets[0].frameNumber, 0);
  // The same address shows that the encoder gets the buffer itself, not a copy of it.
  EXPECT_EQ(packets[0].data, rig.source.Buffers().Buffer(0)->Lock());
  EXPECT_EQ(rig.NumberInBuffer(0, whole), 0);
  EXPECT_EQ(rig.NumberInBuffer(1, whole), 1);
  // The pace control saw one token, with data, before the frame.
  ASSERT_EQ(rig.pace.Tokens().size(), 1u);
  EXPECT_TRUE(rig.pace.Tokens()[0].hasData);

  // One token lets exactly the waiting frame go: number 1, from buffer 1.
  ASSERT_TRUE(rig.encoder.ReleaseFrame());
  ASSERT_TRUE(rig.encoder.WaitForPackets(2, kLongWaitMs));
  packets = rig.encoder.Packets();
  EXPECT_EQ(packets[1].frameNumber, 1);
  EXPECT_EQ(packets[1].data, rig.source.Buffers().Buffer(1)->Lock());
  EXPECT_EQ(packets[1].type, kVSPacketVideo);
}

TEST(VSVideoReaderGenericTest, SuspendSendsTheNextFrameThenOnlyItsCopyUntilResume) {
  ReaderRig rig(160, 90, 160, 90);
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.StartAndSuspend(2));
  // Read after two copies have gone, so capturing has already stopped. The third copy awaited next
  // proves that the loop still runs while this count stands still.
  const int captures = rig.source.CaptureCount();
  ASSERT_TRUE(WaitUntil([&] { return rig.Copies().size() >= 3; }));
  EXPECT_EQ(rig.source.CaptureCount(), captures);

  // The copies repeat the last frame sent, which is the last one captured.
  const auto packets = rig.encoder.Packets();
  // Index of the first packet that is not a frame buffer. The search has no bounds check and
  // relies on StartAndSuspend having seen a copy.
  size_t first_copy = 0;
  while (rig.IsBuffer(packets[first_copy].data)) ++first_copy;
  // Needed for the index first_copy - 1 below: at least one real frame must come before the first
  // copy.
  ASSERT_GT(first_copy, 0u);
  const int held = packets[first_copy - 1].frameNumber;
  // Frame numbers start at 0, so after N captures the last frame is N - 1.
  EXPECT_EQ(held, captures - 1);
  for (size_t i = first_copy; i < packets.size(); ++i) {
    EXPECT_FALSE(rig.IsBuffer(packets[i].data));
    // The repeats share one address: the frame is copied once and that copy is sent again each
    // time.
    EXPECT_EQ(packets[i].data, packets[first_copy].data);
    EXPECT_EQ(packets[i].frameNumber, held);
  }
  // Each copy went with a token without data.
  size_t empty_tokens = 0;
  for (const auto& token : rig.pace.Tokens()) empty_tokens += token.hasData ? 0 : 1;
  EXPECT_EQ(empty_tokens, rig.Copies().size());

  rig.reader->Resume();
  ASSERT_TRUE(rig.source.WaitForCaptures(captures + 2, kLongWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return rig.encoder.Packets().back().frameNumber > held; }));
}

TEST(VSVideoReaderGenericTest, ARowPitchChangeGivesOneNoticeAndOneMarkedFrame) {
  // Rows of 100 pixels padded to 448 bytes; the captures report the pitch as a
  // screen reader does (on the first capture and on every change).
  ReaderRig rig(100, 60, 100, 60, 64);
  ASSERT_TRUE(rig.Make());
  rig.source.SetReportRowPitch(true);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.encoder.WaitForPackets(6, kLongWaitMs));
  // Counts over all packets since the start, so the expected total goes from 1 to 2 and does not
  // begin again after the second change.
  auto count_marked = [&] {
    int marked = 0;
    for (const auto& p : rig.encoder.Packets()) marked += p.type == kVSPacketRowPitchChanged;
    return marked;
  };
  auto configs = rig.encoder.Configs();
  // Six frames of the same pitch have gone by, yet there is one notice: only the first capture
  // brought news.
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].Type, kVideoConfigRowPitch);
  EXPECT_EQ(configs[0].RowPitch, 448u);
  EXPECT_EQ(count_marked(), 1);
  EXPECT_EQ(rig.encoder.Packets()[0].type, kVSPacketRowPitchChanged);
  EXPECT_EQ(rig.encoder.Packets()[0].frameNumber, 0);

  // A change announced from another thread marks exactly one later frame.
  rig.source.EmitRowPitch(512);
  ASSERT_TRUE(WaitUntil([&] { return count_marked() == 2; }));
  // Five further frames after the marked one show that the mark is used up by a single packet and
  // does not stick.
  const size_t seen = rig.encoder.Packets().size();
  ASSERT_TRUE(rig.encoder.WaitForPackets(seen + 5, kLongWaitMs));
  EXPECT_EQ(count_marked(), 2);
  configs = rig.encoder.Configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1].Type, kVideoConfigRowPitch);
  EXPECT_EQ(configs[1].RowPitch, 512u);
}

struct GeometryRow {
  const char* name;
  bool scaleDown;
  int videoWidth, videoHeight;
  int outWidth, outHeight;
  // Where the picture lies in the output, with its proportions kept. For 2880x1800 in 1920x1080
  // the scale is the smaller of 0.667 and 0.6, which gives 1728x1080, and (1920 - 1728) / 2 = 96
  // leaves equal bars left and right.
  PatternRect drawing;
};

class ReaderGeometryTest : public ::testing::TestWithParam<GeometryRow> {};

TEST_P(ReaderGeometryTest, FramesHaveTheOutputSizeAndThePictureInTheDrawingRectangle) {
  const GeometryRow& row = GetParam();
  // Declared before the rig, so the setting is in place when the reader is made and is reset only
  // after the reader has gone.
  ScopedScaleDown scale(row.scaleDown);
  ReaderRig rig(row.videoWidth, row.videoHeight, row.videoWidth, row.videoHeight);
  ASSERT_TRUE(rig.Make());
  // Keeps frame 0 in flight, so buffer 0 is not captured into again while its pixels are checked
  // below.
  rig.encoder.SetAutoRelease(false);
  ASSERT_TRUE(rig.Start(row.outWidth, row.outHeight, row.drawing));
  ASSERT_TRUE(rig.encoder.WaitForPackets(1, kLongWaitMs));

  const MacVideoFrameBuffer::PixelBuffer pixels = rig.source.Buffers().Buffer(0)->GetPixelBuffer();
  EXPECT_EQ(pixels.width, row.outWidth);
  EXPECT_EQ(pixels.height, row.outHeight);
  // This may already be the second capture, but the three rectangles are the same for each capture
  // of an unchanged frame size.
  const SyntheticFrameReader::Capture capture = rig.source.LastCapture();
  const QVSRect out{0, 0, static_cast<float>(row.outWidth), static_cast<float>(row.outHeight)};
  const QVSRect video{0, 0, static_cast<float>(row.videoWidth),
                      static_cast<float>(row.videoHeight)};
  EXPECT_EQ(capture.dst, out);
  EXPECT_EQ(capture.src, video);
  EXPECT_EQ(capture.drw, (QVSRect{static_cast<float>(row.drawing.x),
                                  static_cast<float>(row.drawing.y),
                                  static_cast<float>(row.drawing.width),
                                  static_cast<float>(row.drawing.height)}));

  const PictureView view{static_cast<const uint8_t*>(rig.encoder.Packets()[0].data),
                         row.outWidth, row.outHeight, pixels.bytesPerRow, 4};
  EXPECT_EQ(qvtest::ReadFrameNumberInBands(view, row.drawing, 4), 0);
  // The bars beside the picture must be black. In the rows where the picture fills the width, both
  // bars are 0 wide and the check covers an empty rectangle.
  EXPECT_EQ(qvtest::MaxLuma(view, {0, 0, row.drawing.x, row.outHeight}), 0);
  // In the scaled row this is 96 + 1728 = 1824, which leaves a right bar of 96 pixels.
  const int right = row.drawing.x + row.drawing.width;
  EXPECT_EQ(qvtest::MaxLuma(view, {right, 0, row.outWidth - right, row.outHeight}), 0);
}

// The cap of 1920x1080 applies only when both sides are larger. 2048x1080 is wider but not higher,
// so it stays, while 3840x2160 is halved exactly and needs no bars. Without the setting, 2880x1800
// goes out unscaled.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReaderGeometryTest,
    ::testing::Values(
        GeometryRow{"HiDpiScaledDown", true, 2880, 1800, 1920, 1080, {96, 0, 1728, 1080}},
        GeometryRow{"FullHdStays", true, 1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        GeometryRow{"CapNeedsBothSidesLarger", true, 2048, 1080, 2048, 1080, {0, 0, 2048, 1080}},
        GeometryRow{"UhdFillsTheCap", true, 3840, 2160, 1920, 1080, {0, 0, 1920, 1080}},
        GeometryRow{"NoScaleDownKeepsTheVideoSize", false, 2880, 1800, 2880, 1800,
                    {0, 0, 2880, 1800}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VSVideoReaderGenericTest, ConfigurationBeginPausesAndEndResumesAtTheNewFrameSize) {
  // Before the rig: its reader's captures run the hook below until the rig goes.
  std::atomic<int> changed_at{-1};
  ReaderRig rig(160, 90, 160, 90);
  ASSERT_TRUE(rig.Make());
  // As a screen reader does from inside a capture: the stage handles it at once.
  rig.source.SetOnCapture([&](const SyntheticFrameReader::Capture& c) {
    // Frame 2 is the third capture, which is why the test then expects three captures and no
    // fourth.
    if (c.frameNumber == 2) rig.source.EmitCode(VideoFrameReader::kReconfigBegin);
  });
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.source.WaitForCaptures(3, kLongWaitMs));
  EXPECT_FALSE(rig.source.WaitForCaptures(4, kQuietMs));
  // The captured frame still went out before the pause.
  ASSERT_TRUE(rig.encoder.WaitForPackets(3, kLongWaitMs));

  // The size changes while the reader is paused, and the end code makes it take up the new size.
  // The output stays at 160x90, so from here on 320x180 frames are scaled down into it.
  rig.source.SetFrameSize(320, 180);
  rig.source.EmitCode(VideoFrameReader::kReconfigEnd);
  ASSERT_TRUE(rig.source.WaitForCaptures(4, kLongWaitMs));
  EXPECT_EQ(rig.source.LastCapture().src, (QVSRect{0, 0, 320, 180}));
  EXPECT_EQ(rig.source.LastCapture().dst, (QVSRect{0, 0, 160, 90}));

  // Begin and end within one capture (a size change the capture found) go on at
  // once with the newer size.
  rig.source.SetOnCapture([&](const SyntheticFrameReader::Capture& c) {
    int none = -1;
    // The hook runs on each capture, but only the first exchange from -1 succeeds and records its
    // frame number; later captures return here. A failed exchange overwrites none, so it is a
    // fresh local in each call.
    if (!changed_at.compare_exchange_strong(none, c.frameNumber)) return;
    rig.source.EmitCode(VideoFrameReader::kReconfigBegin);
    rig.source.SetFrameSize(640, 360);
    rig.source.EmitCode(VideoFrameReader::kReconfigEnd);
  });
  ASSERT_TRUE(WaitUntil([&] { return changed_at >= 0; }));
  // The capture that ran the hook is counted only after it: wait for a later one.
  ASSERT_TRUE(WaitUntil([&] { return rig.source.LastCapture().frameNumber > changed_at; }));
  EXPECT_EQ(rig.source.LastCapture().src, (QVSRect{0, 0, 640, 360}));
}

struct RateRow {
  const char* name;
  // Sheet value before the start; -1: absent.
  int32_t sheetFps;
  // Expected rate with the board set to 40. A sheet value of 0 is a real setting and is kept as 0;
  // only an absent value or 999 falls back to the 40.
  uint32_t expected;
};

class ReaderFrameRateTest : public ::testing::TestWithParam<RateRow> {};

TEST_P(ReaderFrameRateTest, SheetRateUnlessAbsentOr999ThenTheBoardsAndChangesFollow) {
  ReaderRig rig(64, 36, 64, 36, 0, 40);
  // Set before Make, so the reader finds the value when it initialises and not through a later
  // change.
  if (GetParam().sheetFps >= 0) rig.SetSheetFps(GetParam().sheetFps);
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.source.WaitForCaptures(1, kLongWaitMs));
  EXPECT_EQ(rig.reader->GetFrameRate(), GetParam().expected);
  rig.SetSheetFps(100);
  // Polled, because the test does not rely on the change being in force when SetProperty returns.
  EXPECT_TRUE(WaitUntil([&] { return rig.reader->GetFrameRate() == 100; }));
  // 999 must bring back the board's 40, not leave the 100 that was just in use.
  rig.SetSheetFps(999);
  EXPECT_TRUE(WaitUntil([&] { return rig.reader->GetFrameRate() == 40; }));
}

INSTANTIATE_TEST_SUITE_P(Sources, ReaderFrameRateTest,
                         ::testing::Values(RateRow{"Absent", -1, 40}, RateRow{"NoneSet", 999, 40},
                                           RateRow{"SheetRate", 60, 60},
                                           RateRow{"Unpaced", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VSVideoReaderGenericTest, BlankDesktopFromTheSheetReachesTheFrameReader) {
  ReaderRig rig(64, 36, 64, 36);
  // Set before the reader exists, so the first call to the source shows that the starting value is
  // passed on, and not only later changes.
  rig.boards.sheet.SetProperty(QV_DESKTOP_CONFIG_BlankDesktop, QVObj(true));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.source.WaitForCaptures(1, kLongWaitMs));
  EXPECT_EQ(rig.source.BlankFrameCalls(), std::vector<bool>{true});
  rig.boards.sheet.SetProperty(QV_DESKTOP_CONFIG_BlankDesktop, QVObj(false));
  EXPECT_TRUE(WaitUntil([&] { return rig.source.BlankFrameCalls().size() == 2; }));
  EXPECT_EQ(rig.source.BlankFrameCalls(), (std::vector<bool>{true, false}));
}

TEST(VSVideoReaderGenericTest, AFrameWithoutPixelsIsDroppedAndTheNextStillGoes) {
  ReaderRig rig(64, 36, 64, 36);
  ASSERT_TRUE(rig.Make());
  rig.source.FailLockOfNextFrame();
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.encoder.WaitForPackets(2, kLongWaitMs));
  const auto packets = rig.encoder.Packets();
  // Numbering begins at 1: frame 0 was captured and used up its number but was not sent. That
  // frame 2 follows shows that the dropped frame does not keep the in-flight place occupied.
  EXPECT_EQ(packets[0].frameNumber, 1);
  EXPECT_EQ(packets[1].frameNumber, 2);
}

TEST(VSVideoReaderGenericTest, InitRefusesWithoutSourceOrBoards) {
  PipelineBoards boards(64, 36);
  SyntheticFrameReader source(64, 36);
  // Each try uses a new reader that is destroyed without having been started. The boards are
  // published only for the Init call, and only when asked.
  auto try_init = [&](VideoFrameReader* with, bool publish) {
    auto* reader = new VSVideoReaderGeneric();
    bool ok = false;
    if (publish) {
      auto published = boards.Publish();
      ok = reader->Init(with);
    } else {
      ok = reader->Init(with);
    }
    reader->Stop();
    reader->Destroy(false);
    return ok;
  };
  EXPECT_FALSE(try_init(&source, false));
  EXPECT_FALSE(try_init(nullptr, true));
  // The boards are still published here, but the feature board is missing, which Init must refuse
  // as well.
  boards.pipeline.FeatureBoard = nullptr;
  EXPECT_FALSE(try_init(&source, true));
  // After three refused Inits no slot may remain on the source's signal, since it would call into
  // a reader that has been destroyed.
  EXPECT_TRUE(source.SignalReconfig.empty());
}

TEST(VSVideoReaderGenericTest, WithoutASheetItRunsAtTheBoardsRateAndObservesNothing) {
  ReaderRig rig(64, 36, 64, 36, 0, 50);
  // The reader reaches the sheet through this pointer. The 20 set next still lands in the sheet
  // but cannot be found, so the board's 50 counts.
  rig.boards.feature.PlayerBoard = nullptr;
  rig.SetSheetFps(20);
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.source.WaitForCaptures(1, kLongWaitMs));
  EXPECT_EQ(rig.reader->GetFrameRate(), 50u);
}

TEST(VSVideoReaderGenericTest, ANegativeTokenEndsTheLoopAndReportsTheEnd) {
  ReaderRig rig(64, 36, 64, 36);
  ASSERT_TRUE(rig.Make());
  rig.pace.SetTokenAnswer(-1);
  ASSERT_TRUE(rig.Start());
  // The end is reported through this thread's message queue, so the test has to pump messages;
  // merely sleeping would not deliver the event.
  ASSERT_TRUE(qvtest::PumpMessagesUntil([&] { return !rig.encoder.Events().empty(); },
                                        kLongWaitMs));
  EXPECT_EQ(rig.encoder.Events()[0].stage, rig.reader);
  EXPECT_EQ(rig.encoder.Events()[0].code, VSPipelineStage::kEventExit);
  // The token is asked for before the frame is sent, so a refusal at the first token means that no
  // frame goes out at all.
  EXPECT_TRUE(rig.encoder.Packets().empty());
  EXPECT_EQ(rig.reader->GetState(), kQVFeatureState_Stopped);
  EXPECT_EQ(rig.source.StartCount(), 1);
  // A loop that ends by itself must still stop the source once, to match its single start.
  EXPECT_EQ(rig.source.StopCount(), 1);
}

TEST(VSVideoReaderGenericTest, BuffersThatCannotBeMadeReportAtStartAndCaptureNothing) {
  // A video size of 0x0 leaves the reader unable to make its frame buffers.
  ReaderRig rig(0, 0, 64, 36);
  ASSERT_TRUE(rig.Make());
  // Start still answers true here; the failure shows only as the exit event. That event is raised
  // within the call, so it is checked without pumping messages.
  ASSERT_TRUE(rig.reader->Start());
  ASSERT_EQ(rig.encoder.Events().size(), 1u);
  EXPECT_EQ(rig.encoder.Events()[0].code, VSPipelineStage::kEventExit);
  EXPECT_EQ(rig.reader->GetState(), kQVFeatureState_Initialised);
  // With no loop running, Stop must return and leave the source untouched, as the two counts show.
  rig.reader->Stop();
  EXPECT_EQ(rig.source.StartCount(), 0);
  EXPECT_EQ(rig.source.CaptureCount(), 0);
}

TEST(VSVideoReaderGenericTest, MirrorAreaIsClampedKeptAcrossReconfigurationAndSwitchedOff) {
  // A private manager keeps these notifications apart from the process-wide one. It comes before
  // the rig so that it outlives the reader.
  NotificationManager manager;
  ReaderRig rig(320, 180, 640, 360);
  ASSERT_TRUE(rig.Make(&manager));
  std::mutex mutex;
  std::vector<QVSRect> sources;
  rig.source.SetOnCapture([&](const SyntheticFrameReader::Capture& c) {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps a rectangle only when it differs from the one before, so the list is the order of
    // changes, however many frames each one lasted.
    if (sources.empty() || !(sources.back() == c.src)) sources.push_back(c.src);
  });
  // The change notice goes last, after all four values. The list compared at the end holds only
  // complete areas, so no half-updated mix may reach a capture.
  auto area = [&](int left, int top, int width, int height) {
    manager.PostNotification(QV_Desktop_MirrorArea_Left, Map{{"VALUE", left}});
    manager.PostNotification(QV_Desktop_MirrorArea_Top, Map{{"VALUE", top}});
    manager.PostNotification(QV_Desktop_MirrorArea_Width, Map{{"VALUE", width}});
    manager.PostNotification(QV_Desktop_MirrorArea_Height, Map{{"VALUE", height}});
    manager.PostNotification(QV_Desktop_MirrorArea_Change, Map{{"VALUE", true}});
  };
  auto now = [&](QVSRect expected) {
    return WaitUntil([&] { return rig.source.LastCapture().src == expected; });
  };
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(now({0, 0, 640, 360}));
  area(100, 50, 200, 100);
  EXPECT_TRUE(now({100, 50, 200, 100}));
  // Cut to the 640x360 frame: 640 - 600 leaves a width of 40 and 360 - 300 a height of 60.
  area(600, 300, 100, 100);
  EXPECT_TRUE(now({600, 300, 40, 60}));
  // Wholly outside: dropped; the next valid area shows that it was handled.
  area(700, 400, 50, 50);
  area(500, 200, 100, 100);
  EXPECT_TRUE(now({500, 200, 100, 100}));
  // A new frame size keeps the area, cut to the new frame...
  rig.source.SetFrameSize(560, 260);
  rig.source.EmitCode(VideoFrameReader::kReconfigEnd);
  EXPECT_TRUE(now({500, 200, 60, 60}));
  // ... until the frame no longer holds any of it.
  rig.source.SetFrameSize(400, 150);
  rig.source.EmitCode(VideoFrameReader::kReconfigEnd);
  EXPECT_TRUE(now({0, 0, 400, 150}));
  // Switching the mirror area on goes back to the whole frame as well.
  area(10, 10, 100, 100);
  EXPECT_TRUE(now({10, 10, 100, 100}));
  manager.PostNotification(QV_Desktop_MirrorArea, Map{{"VALUE", true}});
  EXPECT_TRUE(now({0, 0, 400, 150}));

  // Ends the captures before the list is read. The rejected area at 700, 400 must not appear in
  // it, and neither may any rectangle in passing.
  rig.End();
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<QVSRect> expected{{0, 0, 640, 360},    {100, 50, 200, 100}, {600, 300, 40, 60},
                                      {500, 200, 100, 100}, {500, 200, 60, 60}, {0, 0, 400, 150},
                                      {10, 10, 100, 100},   {0, 0, 400, 150}};
  EXPECT_EQ(sources, expected);
}

TEST(VSVideoReaderGenericTest, TheHeldCopyLivesWhileTheEncoderHoldsIt) {
  ReaderRig rig(160, 90, 160, 90);
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.StartAndSuspend(1));
  // From here on the encoder keeps every token until the test gives it back.
  rig.encoder.SetAutoRelease(false);
  const size_t copies = rig.Copies().size();
  ASSERT_TRUE(WaitUntil([&] { return rig.Copies().size() > copies; }));
  const ProbeStage::Packet held = rig.Copies().back();
  auto number_in = [&](const void* data) {
    // The copy is 160 pixels of 4 bytes wide, so a row is 640 bytes; row 45 is the middle of 90.
    return qvtest::ReadFrameNumber({static_cast<const uint8_t*>(data), 160, 90, 640, 4},
                                   {0, 0, 160, 90}, 45);
  };

  // Resumed, the reader captures but sends nothing while the copy is out; a new
  // hold then waits its turn in the queue.
  const int captures = rig.source.CaptureCount();
  rig.reader->Resume();
  ASSERT_TRUE(rig.source.WaitForCaptures(captures + 1, kLongWaitMs));
  const size_t sent = rig.encoder.Packets().size();
  EXPECT_FALSE(rig.encoder.WaitForPackets(sent + 1, kQuietMs));
  // A new frame has been captured meanwhile, but the copy still out with the encoder must keep its
  // old picture.
  EXPECT_EQ(number_in(held.data), held.frameNumber);
  rig.reader->Suspend();

  // The copy's token lets that frame go; the next frame is the held one.
  ASSERT_TRUE(rig.encoder.ReleaseFrame());
  ASSERT_TRUE(rig.encoder.WaitForPackets(sent + 1, kLongWaitMs));
  EXPECT_EQ(rig.encoder.Packets().back().frameNumber, captures);
  EXPECT_EQ(number_in(held.data), held.frameNumber);
  ASSERT_TRUE(rig.encoder.ReleaseFrame());
  ASSERT_TRUE(rig.encoder.WaitForPackets(sent + 2, kLongWaitMs));
  const ProbeStage::Packet frame = rig.encoder.Packets().back();
  EXPECT_TRUE(rig.IsBuffer(frame.data));
  EXPECT_EQ(frame.frameNumber, captures + 1);
  ASSERT_TRUE(rig.encoder.ReleaseFrame());
  // The held copy was number copies + 1, so one more than that is a copy made after the second
  // suspend. It must repeat frame captures + 1, the last one sent.
  ASSERT_TRUE(WaitUntil([&] { return rig.Copies().size() > copies + 1; }));
  const ProbeStage::Packet next = rig.Copies().back();
  EXPECT_EQ(next.frameNumber, frame.frameNumber);

  // Stopped with that copy still out: it stays readable until Destroy.
  rig.reader->Stop();
  EXPECT_EQ(number_in(next.data), next.frameNumber);
}

struct StopRow {
  const char* name;
  // Brings the reader into the situation that Stop has to end. An ASSERT that fails in here leaves
  // only this function, so the test still goes on to Stop.
  std::function<void(ReaderRig&)> setUp;
  int stateAfter;
};

class ReaderStopTest : public ::testing::TestWithParam<StopRow> {};

TEST_P(ReaderStopTest, StopReturnsAndTheLoopHasEnded) {
  ReaderRig rig(160, 90, 160, 90);
  ASSERT_TRUE(rig.Make());
  GetParam().setUp(rig);
  qvtest::Stopwatch watch;
  rig.reader->Stop();
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(rig.reader->GetState(), GetParam().stateAfter);
  // A reader that was not started has not started its source either, so the single stop is
  // expected only where the loop ran.
  if (GetParam().stateAfter == kQVFeatureState_Stopped) {
    EXPECT_EQ(rig.source.StopCount(), 1);
  }
  // A second Stop returns at once.
  rig.reader->Stop();
  rig.reader->Destroy(true);
  // Keeps the rig's destructor from using the reader that was just destroyed.
  rig.reader = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderStopTest,
    ::testing::Values(
        StopRow{"NeverStarted", [](ReaderRig&) {}, kQVFeatureState_Initialised},
        StopRow{"WaitingForTheFrameRelease",
                [](ReaderRig& rig) {
                  rig.encoder.SetAutoRelease(false);
                  ASSERT_TRUE(rig.Start());
                  // The second capture shows that the loop has gone past the first frame and now
                  // waits for a token that does not come.
                  ASSERT_TRUE(rig.source.WaitForCaptures(2, kLongWaitMs));
                },
                kQVFeatureState_Stopped},
        StopRow{"Paused",
                [](ReaderRig& rig) {
                  rig.source.SetOnCapture([&rig](const SyntheticFrameReader::Capture& c) {
                    if (c.frameNumber == 0) rig.source.EmitCode(VideoFrameReader::kReconfigBegin);
                  });
                  ASSERT_TRUE(rig.Start());
                  // The frame whose capture asked for the pause still goes out, so its packet must
                  // arrive before Stop is tried.
                  ASSERT_TRUE(rig.encoder.WaitForPackets(1, kLongWaitMs));
                },
                kQVFeatureState_Stopped},
        StopRow{"RepeatingTheHeldFrame",
                [](ReaderRig& rig) { ASSERT_TRUE(rig.StartAndSuspend(1)); },
                kQVFeatureState_Stopped},
        StopRow{"RepeatingWhileTheCopyIsHeld",
                [](ReaderRig& rig) {
                  ASSERT_TRUE(rig.StartAndSuspend(1));
                  rig.encoder.SetAutoRelease(false);
                  ASSERT_TRUE(WaitUntil([&] { return rig.Copies().size() >= 2; }));
                },
                kQVFeatureState_Stopped},
        StopRow{"EveryCaptureAnswersNo",
                [](ReaderRig& rig) {
                  // Captures that answer false give no frame to send. Waiting for three of them
                  // shows that the loop keeps trying, and Stop must break that off.
                  rig.source.SetCaptureAnswer(false);
                  ASSERT_TRUE(rig.Start());
                  ASSERT_TRUE(rig.source.WaitForCaptures(3, kLongWaitMs));
                },
                kQVFeatureState_Stopped},
        StopRow{"PacingAtOneFramePerSecond",
                [](ReaderRig& rig) {
                  // One frame a second makes the pacing interval long, and the test does not wait
                  // for a capture, so Stop may come during start-up or in the middle of that
                  // interval.
                  rig.SetSheetFps(1);
                  ASSERT_TRUE(rig.Start());
                },
                kQVFeatureState_Stopped}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VSVideoReaderGenericTest, SheetSetsFromAnotherThreadWhileReadersComeAndGoAreClean) {
  PipelineBoards boards(64, 36);
  SyntheticFrameReader source(64, 36);
  // Sets at about 20000 a second, ended and joined however the test ends.
  struct Setter {
    explicit Setter(QVPropertySheet* sheet)
        : thread([this, sheet] {
            for (int32_t i = 0; !done; ++i) {
              // The rate runs from 200 to 249 and begins again, and the blank flag alternates, so
              // each set changes the value and gives observers something to handle.
              sheet->SetProperty(QV_Feature_Video_FPS, QVObj(200 + i % 50));
              sheet->SetProperty(QV_DESKTOP_CONFIG_BlankDesktop, QVObj(i % 2 == 0));
              std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
          }) {}
    ~Setter() {
      // The flag must come before the join, or the loop would not end. As a destructor this also
      // runs when an ASSERT leaves the test early, while the boards still exist.
      done = true;
      thread.join();
    }
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag as soon as it runs.
    std::atomic<bool> done{false};
    std::thread thread;
  } setter(&boards.sheet);
  enum End { kNeverStarted, kStopped, kEndedByItself };
  for (int round = 0; round < 6; ++round) {
    // Six rounds go through the three endings twice: rounds 0 and 3 do not start, 1 and 4 are
    // stopped, 2 and 5 end by themselves.
    const End end = static_cast<End>(round % 3);
    ProbeStage encoder;
    ProbeStage pace;
    VSVideoReaderGeneric* reader = nullptr;
    {
      auto published = boards.Publish();
      reader = new VSVideoReaderGeneric();
      ASSERT_TRUE(reader->Init(&source));
    }
    reader->ConnectData(&encoder);
    encoder.ConnectControl(reader);
    reader->ConnectControl(&pace);
    encoder.Watch(reader);
    if (end == kNeverStarted) {
      // Init has already run with the sheet published, so this destroys a reader while the other
      // thread is still setting the properties it observes.
      reader->Destroy(false);
      continue;
    }
    // Set before Start, so the first token already ends the loop.
    if (end == kEndedByItself) pace.SetTokenAnswer(-1);
    ASSERT_TRUE(reader->Start());
    if (end == kEndedByItself) {
      // The work-done message ends the run: Destroy then deletes at once, without
      // OnWorkStop.
      ASSERT_TRUE(qvtest::PumpMessagesUntil([&] { return !encoder.Events().empty(); },
                                            kLongWaitMs));
      reader->Destroy(true);
      continue;
    }
    ASSERT_TRUE(encoder.WaitForPackets(2, kLongWaitMs));
    reader->Stop();
    reader->Destroy(true);
  }
}

}  // namespace
