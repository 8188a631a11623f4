// The H.264 encoder stage with a scripted bridge table: slice geometry and planes,
// the retry limit, key requests, release and re-creation, the option sets, the
// slice-count clamp, held-back row-pitch notices, the serialised output and the
// loading of the bridge.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "media/QVx264BridgeLibrary.h"
#include "media/VSPFilter.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VSVideoEncoderx264.h"
#include "media/VSVideoEncoderx264Configuration.h"
#include "player/QVFeatureTypes.h"
#include "support/kit/KitTime.h"
#include "support/media/EncodedSliceRecorder.h"
#include "support/kit/LogCapture.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/VideoConfigs.h"

namespace {

using qvtest::EncodedSliceRecorder;
using qvtest::kLongWaitMs;
using qvtest::MakeUnscaledConfig;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;

// A slice encoder of the scripted bridge: the user's part first, as the bridge
// lays it out.
struct ScriptedEncoder {
  // Must stay the first member. The table's functions get a QVx264BridgeHandle pointer and cast it
  // to ScriptedEncoder, which works just because both start at the same address.
  QVx264BridgeHandle handle;
  uint8_t* planes[3];
  int width;
  int height;
  int calls;
  // Owns the bytes that handle.Data points to. They last until this encoder's next encode or its
  // Free.
  std::vector<uint8_t> output;
};

// What the scripted table records and answers. One script is current at a time
// (the table's entries are plain functions).
struct BridgeScript {
  struct Alloc {
    int width;
    int height;
    // Null for the call that failAlloc makes fail. Otherwise it is valid until ScriptFree deletes
    // the encoder, so tests look through it before the rig ends.
    ScriptedEncoder* encoder;
  };
  struct Encode {
    int slice;
    // Counts the encodes of one slice encoder from 0, so it starts over when the encoders are made
    // again.
    int call;
    uint8_t keyRequest;
  };

  // Guards the records below, as the stage can encode its slices on several threads while the test
  // reads them.
  std::mutex mutex;
  std::vector<QVx264BridgeParam> inits;
  std::vector<Alloc> allocs;
  int frees = 0;
  std::vector<size_t> mallocSizes;
  // Filled together with mallocSizes: entry i of both belongs to the same call.
  std::vector<void*> mallocs;
  std::vector<void*> memFrees;
  std::vector<Encode> encodes;
  // The Alloc call (counted from 0) that answers null; -1: none.
  int failAlloc = -1;
  // Output size of a slice's |call|-th encode (from 0).
  std::function<uint32_t(int slice, int call)> sizeFor = [](int, int) { return 100u; };

  // The bridge's entries are plain functions without a context argument, so they find their
  // records here. Just one rig may be alive at a time, since its constructor sets this and its
  // destructor clears it.
  static BridgeScript* current;

  // Returns a copy made under the lock, so it can be used while the stage is still encoding.
  std::vector<Encode> EncodesOf(int slice) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Encode> out;
    for (const Encode& e : encodes) {
      if (e.slice == slice) out.push_back(e);
    }
    return out;
  }
};

BridgeScript* BridgeScript::current = nullptr;

int ScriptInit(const QVx264BridgeParam* param) {
  std::lock_guard<std::mutex> lock(BridgeScript::current->mutex);
  BridgeScript::current->inits.push_back(*param);
  return 0;
}

QVx264BridgeHandle* ScriptAlloc(int width, int height) {
  BridgeScript* s = BridgeScript::current;
  std::lock_guard<std::mutex> lock(s->mutex);
  // The index counts failed calls too. With failAlloc = 2 the calls 0 and 1 succeed and call 2
  // gets null, and as that call is recorded as well, the next one has index 3 and succeeds.
  const int index = static_cast<int>(s->allocs.size());
  if (index == s->failAlloc) {
    s->allocs.push_back({width, height, nullptr});
    return nullptr;
  }
  // The braces zero the plane pointers and the call counter, so a new encoder begins at call 0.
  auto* e = new ScriptedEncoder{};
  e->width = width;
  e->height = height;
  s->allocs.push_back({width, height, e});
  return &e->handle;
}

void ScriptFree(QVx264BridgeHandle* handle) {
  std::lock_guard<std::mutex> lock(BridgeScript::current->mutex);
  ++BridgeScript::current->frees;
  // Has to be deleted as the type ScriptAlloc created. Deleting it as a bare handle would not
  // destroy the output vector.
  delete reinterpret_cast<ScriptedEncoder*>(handle);
}

int ScriptSetPlaneBuffer(QVx264BridgeHandle* handle, int plane, void* address) {
  reinterpret_cast<ScriptedEncoder*>(handle)->planes[plane] = static_cast<uint8_t*>(address);
  return 0;
}

uint8_t** ScriptGetPlaneAddr(QVx264BridgeHandle* handle) {
  // Returns the encoder's own array and not a copy. Its address therefore identifies the encoder,
  // and tests compare it with the destination the filter was given.
  return reinterpret_cast<ScriptedEncoder*>(handle)->planes;
}

int ScriptEncodeFrame(QVx264BridgeHandle* handle) {
  auto* e = reinterpret_cast<ScriptedEncoder*>(handle);
  BridgeScript* s = BridgeScript::current;
  std::lock_guard<std::mutex> lock(s->mutex);
  const int call = e->calls++;
  s->encodes.push_back({handle->SliceIndex, call, handle->KeyRequest});
  const uint32_t size = s->sizeFor(handle->SliceIndex, call);
  // A scripted size of 0 leaves the output empty, which the stage takes as nothing produced yet
  // and tries again. The fill value is the slice index.
  e->output.assign(size, static_cast<uint8_t>(handle->SliceIndex));
  handle->Size = size;
  handle->Data = e->output.data();
  // The request is answered once: it becomes the key flag of this output and is then cleared, so
  // the next encode is an ordinary one. Unlike a real encoder, the script does not mark the first
  // picture as key.
  handle->KeyFlag = handle->KeyRequest;
  handle->KeyRequest = 0;
  return static_cast<int>(size);
}

void* ScriptMemMalloc(size_t size) {
  void* p = std::malloc(size);
  std::lock_guard<std::mutex> lock(BridgeScript::current->mutex);
  BridgeScript::current->mallocSizes.push_back(size);
  BridgeScript::current->mallocs.push_back(p);
  return p;
}

void ScriptMemFree(void* buffer) {
  {
    std::lock_guard<std::mutex> lock(BridgeScript::current->mutex);
    BridgeScript::current->memFrees.push_back(buffer);
  }
  std::free(buffer);
}

QVx264BridgeTable ScriptedTable() {
  QVx264BridgeTable table;
  table.Init = ScriptInit;
  table.Alloc = ScriptAlloc;
  table.Free = ScriptFree;
  table.SetPlaneBuffer = ScriptSetPlaneBuffer;
  table.GetPlaneAddr = ScriptGetPlaneAddr;
  table.EncodeFrame = ScriptEncodeFrame;
  table.MemMalloc = ScriptMemMalloc;
  table.MemFree = ScriptMemFree;
  return table;
}

// A filter that records what the encoder asks of it and gives the token back.
class RecordingFilter : public VSPFilter {
 public:
  // Converts nothing and never reads |source|, so tests may pass any address as a frame.
  int Process(int bitsPerPixel, const void* source, void* planes) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      processed_.push_back(planes);
      bits_.push_back(bitsPerPixel);
    }
    // Sent after the lock is released. A handler that called back into this filter would otherwise
    // wait for a mutex its own thread holds.
    SignalControl.emit(kVSControlFrameToken, nullptr);
    return 0;
  }
  int SetOutputBuffer(void* planes) override { return 0; }
  bool SetConfig(tVideoConfig* config) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept apart from the records of Reconfigure, so First() still shows the starting
    // configuration after later changes.
    first_ = *config;
    return true;
  }
  bool Reconfigure(tVideoConfig* config) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps every record in order of arrival, row-pitch notices included. Tests that want one kind
    // pick it out by Type.
    configs_.push_back(*config);
    return true;
  }
  std::vector<void*> Processed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return processed_;
  }
  std::vector<int> Bits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bits_;
  }
  std::vector<tVideoConfig> Configs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return configs_;
  }
  tVideoConfig First() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  std::mutex mutex_;
  std::vector<void*> processed_;
  std::vector<int> bits_;
  std::vector<tVideoConfig> configs_;
  tVideoConfig first_;
};

// An encoder with the scripted table, a recording filter, boards, a recorder of its
// slices (output 1) and a probe as the reader (output 2, events).
class X264EncoderRig {
 public:
  X264EncoderRig(uint32_t width, uint32_t height, uint32_t slices,
             VSVideoEncoderx264Configuration* configuration = nullptr)
      : boards(width, height), configuration_(configuration) {
    boards.pipeline.SliceCount = slices;
    // Set before an encoder exists, because the scripted table reaches its records through this
    // pointer.
    BridgeScript::current = &script;
  }
  ~X264EncoderRig() {
    // End comes first: destroying the stage calls Free and MemFree, and both go through
    // BridgeScript::current.
    End();
    BridgeScript::current = nullptr;
  }

  bool Make(const QVx264BridgeTable& table = ScriptedTable(), bool withFilter = true) {
    // Held until the function returns, so the encoder is built and initialised while the boards
    // are published.
    auto published = boards.Publish();
    encoder = new VSVideoEncoderx264(table, configuration_);
    if (withFilter) encoder->SetFilter(&filter);
    encoder->ConnectData(&slices);
    encoder->ConnectControl(&reader);
    reader.Watch(encoder);
    // Replaces the pause between retries by counting it, so the retry tests do not really wait.
    // The lambda holds the rig's address, so the rig must outlive the encoder, which End in the
    // destructor ensures.
    encoder->SetRetrySleep([this](int micros) {
      ++sleeps;
      sleptMicros = micros;
    });
    // A failed Init leaves the encoder set. Tests can still ask for its state or stop it, and End
    // destroys it.
    return encoder->Init();
  }
  bool MakeAndStart() { return Make() && encoder->Start(); }
  // Taken by value, so the stage gets a pointer to a copy that is gone once this call returns, and
  // the test can go on changing its own record.
  void Configure(tVideoConfig config) { encoder->Configure(&config); }
  // Hands a frame over and waits until its token is back (the filter has run) and
  // |slicesAfter| slices have arrived in all.
  bool Frame(size_t slicesAfter, int type = kVSPacketVideo) {
    // Read before the frame goes out, since the token may come back before OnDataReady returns.
    // |slicesAfter| is a running total and not an increase: with 2 slices the second encoded frame
    // is Frame(4), and Frame(0) waits for no slices.
    const size_t tokens = reader.Tokens().size();
    encoder->OnDataReady(type, frame_);
    return reader.WaitForTokens(tokens + 1, kLongWaitMs) &&
           slices.WaitForCount(slicesAfter, kLongWaitMs);
  }
  void End() {
    if (encoder == nullptr) return;
    encoder->Stop();
    encoder->Destroy(true);
    encoder = nullptr;
  }

  PipelineBoards boards;
  BridgeScript script;
  RecordingFilter filter;
  EncodedSliceRecorder slices;
  ProbeStage reader;
  VSVideoEncoderx264* encoder = nullptr;
  // Atomic because the stage's own threads run the sleep function while the test reads the count.
  std::atomic<int> sleeps{0};
  std::atomic<int> sleptMicros{0};

 private:
  VSVideoEncoderx264Configuration* const configuration_;
  // Far too small for a picture. It will do because RecordingFilter passes the address by without
  // reading it.
  uint8_t frame_[16] = {};
};

struct HeightsCase {
  uint32_t width;
  uint32_t height;
  uint32_t slices;
  // The expected rows of each slice from the top: the height divided by the slices and rounded
  // down to an even number, with the last slice taking the rest. For 1000 rows in three, 333
  // becomes 332, and the last gets 1000 - 664 = 336.
  std::vector<int> heights;
};

class SliceHeightsTest : public ::testing::TestWithParam<HeightsCase> {};

TEST_P(SliceHeightsTest, SlicesShareOnePictureAndSlice0IsTheFiltersDestination) {
  const HeightsCase& c = GetParam();
  X264EncoderRig rig(c.width, c.height, c.slices);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(c.width, c.height));
  ASSERT_TRUE(rig.Frame(c.slices));

  ASSERT_EQ(rig.script.allocs.size(), c.slices);
  ASSERT_EQ(rig.script.mallocs.size(), 1u);
  const size_t w = c.width;
  const size_t luma = w * c.height;
  // One buffer holds the whole I420 picture: 1920 × 1080 takes 2073600 bytes of luma and half as
  // much again for chroma, 3110400 in all.
  EXPECT_EQ(rig.script.mallocSizes[0], luma * 3 / 2);
  auto* picture = static_cast<uint8_t*>(rig.script.mallocs[0]);
  // The height shared by all slices but possibly the last, so slice i starts at row i × a.
  const size_t a = c.heights[0];
  for (size_t i = 0; i < c.slices; ++i) {
    SCOPED_TRACE(i);
    const BridgeScript::Alloc& alloc = rig.script.allocs[i];
    EXPECT_EQ(alloc.width, static_cast<int>(c.width));
    EXPECT_EQ(alloc.height, c.heights[i]);
    EXPECT_EQ(alloc.encoder->handle.SliceIndex, static_cast<int>(i));
    // For slice 2 of 1280 × 1000 the luma starts at 2 × 332 × 1280 = 849920. Its first chroma
    // plane starts at 1280000 + 212480 = 1492480, and the second lies a quarter of the luma size
    // further, at 1812480.
    EXPECT_EQ(alloc.encoder->planes[0], picture + i * a * w);
    EXPECT_EQ(alloc.encoder->planes[1], picture + luma + i * (a * w / 4));
    EXPECT_EQ(alloc.encoder->planes[2], picture + luma + i * (a * w / 4) + luma / 4);
    EXPECT_EQ(rig.script.EncodesOf(static_cast<int>(i)).size(), 1u);
  }
  const std::vector<void*> processed = rig.filter.Processed();
  ASSERT_EQ(processed.size(), 1u);
  // The filter gets slice 0's plane array. As slice 0 begins where the shared picture begins, a
  // conversion through these pointers fills the strips of all slices.
  EXPECT_EQ(processed[0], rig.script.allocs[0].encoder->planes);
  EXPECT_EQ(rig.filter.Bits(), std::vector<int>{32});
  // The filter's first configuration: the feature board's size at factor 1.0.
  EXPECT_EQ(rig.filter.First().OutWidth, c.width);
  EXPECT_EQ(rig.filter.First().OutHeight, c.height);
  EXPECT_EQ(rig.filter.First().Scale, 1.0f);

  rig.End();
  EXPECT_EQ(rig.script.frees, static_cast<int>(c.slices));
  // The same addresses in the same order: the picture goes back to the bridge's own MemFree, and
  // just once.
  EXPECT_EQ(rig.script.memFrees, rig.script.mallocs);
}

INSTANTIATE_TEST_SUITE_P(Geometry, SliceHeightsTest,
                         ::testing::Values(HeightsCase{1920, 1080, 4, {270, 270, 270, 270}},
                                           HeightsCase{1920, 1080, 3, {360, 360, 360}},
                                           HeightsCase{1280, 1000, 3, {332, 332, 336}},
                                           HeightsCase{1366, 768, 1, {768}},
                                           HeightsCase{320, 240, 2, {120, 120}}));

TEST(VSVideoEncoderx264Test, FramesBeforeTheFirstConfigurationWakeNoSlice) {
  X264EncoderRig rig(320, 240, 4);
  ASSERT_TRUE(rig.MakeAndStart());
  // Without slice encoders the filter runs without a destination and the token
  // still goes back to the reader.
  ASSERT_TRUE(rig.Frame(0));
  ASSERT_TRUE(rig.Frame(0));
  EXPECT_EQ(rig.filter.Processed(), (std::vector<void*>{nullptr, nullptr}));
  {
    // The stage is still running here, so its records are read under the lock. After End below the
    // lock is no longer needed.
    std::lock_guard<std::mutex> lock(rig.script.mutex);
    EXPECT_TRUE(rig.script.encodes.empty());
  }
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(4));
  rig.End();
  // Three frames were handed over, but just the one after the configuration was encoded, once by
  // each of the four slices.
  EXPECT_EQ(rig.script.encodes.size(), 4u);
  EXPECT_EQ(rig.slices.Count(), 4u);
  EXPECT_EQ(rig.boards.pipeline.FramesEncoded, 1u);
}

TEST(VSVideoEncoderx264Test, TakesTheCallersPictureWhenTheSizesMatch) {
  X264EncoderRig rig(64, 32, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  // 64 × 32 × 3 / 2 = 3072 bytes, the whole I420 picture that the slices then share.
  std::vector<uint8_t> picture(64 * 32 * 3 / 2);
  tVideoConfig config = MakeUnscaledConfig(64, 32);
  // The buffer is used because CurWidth and CurHeight equal the output size. The empty malloc list
  // below shows that no picture of the stage's own was made.
  config.CurWidth = 64;
  config.CurHeight = 32;
  config.InputBuffer = picture.data();
  rig.Configure(config);
  ASSERT_TRUE(rig.Frame(2));
  EXPECT_TRUE(rig.script.mallocs.empty());
  // Two slices of 32 rows are 16 rows each, so slice 1 begins 16 × 64 bytes into the caller's
  // picture.
  EXPECT_EQ(rig.script.allocs[1].encoder->planes[0], picture.data() + 16 * 64);
  rig.End();
  // A picture that came with the configuration is the caller's.
  EXPECT_TRUE(rig.script.memFrees.empty());
}

TEST(VSVideoEncoderx264Test, AnEmptyOutputIsRetriedUpToTheLimitThenTheStageEnds) {
  qvtest::LogCapture log;
  X264EncoderRig rig(320, 240, 2);
  // Slice 0 never produces anything while slice 1 answers at once, so the failure of one slice can
  // be told from the work of the other.
  rig.script.sizeFor = [](int slice, int) { return slice == 0 ? 0u : 50u; };
  ASSERT_TRUE(rig.MakeAndStart());
  const int limit = rig.encoder->GetRetryLimit();
  EXPECT_GE(limit, 1);
  rig.Configure(MakeUnscaledConfig(320, 240));
  // Called directly because Frame would also wait for slices, and slice 0 never delivers one. Any
  // address serves as the frame, as the filter does not read it.
  rig.encoder->OnDataReady(kVSPacketVideo, &rig);
  ASSERT_TRUE(
      qvtest::WaitUntil([&] { return rig.encoder->GetState() == kQVFeatureState_Stopped; }));
  // The stage's event reaches its owner with the work-done message.
  ASSERT_TRUE(qvtest::PumpMessagesUntil([&] { return !rig.reader.Events().empty(); }, kLongWaitMs));
  EXPECT_EQ(rig.reader.Events()[0].code, VSPipelineStage::kEventExit);
  // One first try and limit + 1 retries, with a pause before each retry. A limit of 5 would mean 7
  // encodes and 6 pauses.
  EXPECT_EQ(rig.script.EncodesOf(0).size(), static_cast<size_t>(limit + 2));
  EXPECT_EQ(rig.sleeps, limit + 1);
  EXPECT_EQ(rig.sleptMicros, VSVideoEncoderx264::kRetrySleepUs);
  EXPECT_EQ(log.Count("Encode video frame fail"), 1);
  EXPECT_EQ(log.Count("Encode_Frame: Fatal error!!! Stop Encoding!! FrameSize=0, Delay=" +
                      std::to_string(limit)),
            1);
  // The helper's slice went out; slice 0's never did.
  EXPECT_EQ(rig.slices.SlicesOf(0).size(), 0u);
  EXPECT_EQ(rig.slices.SlicesOf(1).size(), 1u);
  EXPECT_EQ(rig.boards.pipeline.FramesEncoded, 0u);
}

TEST(VSVideoEncoderx264Test, AnOutputAfterSomeRetriesGoesOut) {
  X264EncoderRig rig(320, 240, 1);
  // Calls 0, 1 and 2 come back empty and call 3 gives 80 bytes, so the slice goes out after
  // exactly three pauses.
  rig.script.sizeFor = [](int, int call) { return call < 3 ? 0u : 80u; };
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(1));
  EXPECT_EQ(rig.sleeps, 3);
  EXPECT_EQ(rig.slices.Slices()[0].bytes.size(), 80u);
  rig.End();
  EXPECT_EQ(rig.encoder, nullptr);
}

TEST(VSVideoEncoderx264Test, KeyFrameRequestReachesEverySlice) {
  X264EncoderRig rig(320, 240, 3);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(3));
  tVideoConfig key = MakeUnscaledConfig(320, 240, kVideoConfigKeyFrame);
  rig.Configure(key);
  ASSERT_TRUE(rig.Frame(6));
  ASSERT_TRUE(rig.Frame(9));
  for (int slice = 0; slice < 3; ++slice) {
    SCOPED_TRACE(slice);
    const auto encodes = rig.script.EncodesOf(slice);
    ASSERT_EQ(encodes.size(), 3u);
    // Zero here because the script records the stage's requests: the first picture needs none, the
    // second carries the one made above, and the third shows that it does not linger.
    EXPECT_EQ(encodes[0].keyRequest, 0);
    EXPECT_EQ(encodes[1].keyRequest, 1);
    EXPECT_EQ(encodes[2].keyRequest, 0);
    const auto sent = rig.slices.SlicesOf(static_cast<uint32_t>(slice));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].key);
    EXPECT_FALSE(sent[2].key);
  }
  // A key request creates nothing.
  EXPECT_EQ(rig.script.allocs.size(), 3u);
}

TEST(VSVideoEncoderx264Test, ReleaseAndCreateRemakesTheEncodersAtTheNewSize) {
  X264EncoderRig rig(640, 480, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(640, 480));
  ASSERT_TRUE(rig.Frame(2));
  // Remembered before the re-creation, to show that this very buffer is the one given back.
  void* first_picture = rig.script.mallocs.at(0);
  rig.Configure(MakeUnscaledConfig(320, 240, kVideoConfigRelease | kVideoConfigCreate));
  ASSERT_TRUE(rig.Frame(4));
  ASSERT_EQ(rig.script.allocs.size(), 4u);
  // Both encoders of the old size are freed, and the two new ones are entries 2 and 3 of the Alloc
  // list.
  EXPECT_EQ(rig.script.frees, 2);
  EXPECT_EQ(rig.script.memFrees, std::vector<void*>{first_picture});
  EXPECT_EQ(rig.script.allocs[2].width, 320);
  EXPECT_EQ(rig.script.allocs[2].height, 120);
  EXPECT_EQ(rig.script.mallocSizes.back(), 320u * 240 * 3 / 2);
  // The filter saw the record (type 3 reconfigures it).
  const auto configs = rig.filter.Configs();
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs.back().Type, kVideoConfigRelease | kVideoConfigCreate);
  EXPECT_EQ(configs.back().OutWidth, 320u);
  // A second create without release does not leak the encoders it replaces.
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(6));
  // The two encoders of the second set are freed as well when the third replaces them, so a create
  // record alone also cleans up. End then brings the total to 6, three sets of two.
  EXPECT_EQ(rig.script.frees, 4);
  rig.End();
  EXPECT_EQ(rig.script.frees, 6);
  EXPECT_EQ(rig.script.memFrees.size(), 3u);
}

// Any record sets the size the filter converts to; while it differs from the
// encoders' picture the filter gets no destination and nothing is encoded.
TEST(VSVideoEncoderx264Test, FramesWaitWhileTheFiltersSizeDiffersFromThePicture) {
  qvtest::LogCapture log;
  X264EncoderRig rig(320, 240, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(2));
  // A key request makes no new encoders, but its size still reaches the filter. The filter is now
  // at 640 × 480 and the picture at 320 × 240.
  rig.Configure(MakeUnscaledConfig(640, 480, kVideoConfigKeyFrame));
  // The total stays at 2, so this waits just for the token. That nothing more was encoded is shown
  // by the count of slice 0's encodes below.
  ASSERT_TRUE(rig.Frame(2));
  ASSERT_TRUE(rig.Frame(2));
  EXPECT_EQ(rig.filter.Processed().back(), nullptr);
  EXPECT_EQ(rig.script.EncodesOf(0).size(), 1u);
  // Two frames were skipped but the message came once, so it is logged when the sizes part and not
  // for each frame.
  EXPECT_EQ(log.Count("frames are skipped until they agree"), 1);
  rig.Configure(MakeUnscaledConfig(320, 240, kVideoConfigKeyFrame));
  // The sizes agree again, and the encoders made at the start go on without a new create record.
  ASSERT_TRUE(rig.Frame(4));
  EXPECT_EQ(rig.filter.Processed().back(), rig.script.allocs[0].encoder->planes);
}

TEST(VSVideoEncoderx264Test, AFailedAllocLeavesNoEncoders) {
  X264EncoderRig rig(320, 240, 3);
  // The third Alloc call fails, after two encoders have already been made.
  rig.script.failAlloc = 2;
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(0));
  // The two encoders made before the failure are freed again: the stage has either all its slices
  // or none.
  EXPECT_EQ(rig.script.frees, 2);
  // The picture is allocated after the slice encoders, so a failed Alloc leaves no buffer to give
  // back.
  EXPECT_TRUE(rig.script.mallocs.empty());
  EXPECT_EQ(rig.filter.Processed().back(), nullptr);
  // The next create works again.
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(3));
}

// Sizes no encoder can take (they come from the peer through the feature) create
// nothing: the frames still give their token back, and a sound size works after.
TEST(VSVideoEncoderx264Test, SizesNoSliceCanTakeCreateNothing) {
  struct Case {
    const char* name;
    uint32_t slices;
    uint32_t width;
    uint32_t height;
  };
  // Six rows in four slices leave one row each, below the two that 4:2:0 chroma needs. The height
  // 1u << 31 is 2147483648, one more than a 32-bit int can hold, so it must be refused before it
  // is converted.
  for (const Case& c : {Case{"slices thinner than two rows", 4, 320, 6},
                        Case{"odd width", 1, 321, 240}, Case{"odd height", 2, 320, 241},
                        Case{"no width", 1, 0, 240}, Case{"no height", 3, 320, 0},
                        Case{"wider than any display", 1, 8194, 2},
                        Case{"taller than any display", 2, 64, 1u << 31}}) {
    SCOPED_TRACE(c.name);
    qvtest::LogCapture log;
    // The boards hold a usable size. The bad one comes with the configuration record, which is the
    // path under test.
    X264EncoderRig rig(320, 240, c.slices);
    ASSERT_TRUE(rig.MakeAndStart());
    rig.Configure(MakeUnscaledConfig(c.width, c.height));
    // Waits for the token alone: a refused size must not keep the reader from getting its frame
    // back.
    ASSERT_TRUE(rig.Frame(0));
    EXPECT_TRUE(rig.script.allocs.empty());
    EXPECT_TRUE(rig.script.mallocs.empty());
    EXPECT_EQ(rig.filter.Processed().back(), nullptr);
    EXPECT_EQ(log.Count("Create encoder failed!!!"), 1);
    rig.Configure(MakeUnscaledConfig(320, 240));
    ASSERT_TRUE(rig.Frame(c.slices));
    EXPECT_EQ(rig.filter.Processed().back(), rig.script.allocs.at(0).encoder->planes);
  }
  // The smallest picture: two rows per slice.
  X264EncoderRig rig(2, 4, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(2, 4));
  ASSERT_TRUE(rig.Frame(2));
  ASSERT_EQ(rig.script.allocs.size(), 2u);
  EXPECT_EQ(rig.script.allocs[1].height, 2);
}

// The settings the stage gives the bridge, by option sets, configuration and peer.
struct ParamCase {
  const char* name;
  uint32_t slices;
  uint32_t maxBitRate;
  uint32_t bufferSize;
  Map player;  // empty: defaults
  Map oem;     // empty: defaults
  int32_t peerDeviceType;
  std::function<void(const QVx264BridgeParam&)> check;
};

TEST(VSVideoEncoderx264Test, OptionSetsAndConfigurationMakeTheBridgeSettings) {
  const std::vector<ParamCase> cases = {
      {"defaults",
       2,
       0,
       0,
       {},
       {},
       0,
       [](const QVx264BridgeParam& p) {
         EXPECT_EQ(p.Width, 320);
         // Init is given the height of the whole picture, not the 120 rows of one slice.
         EXPECT_EQ(p.Height, 240);
         EXPECT_EQ(p.Reserved0, 0);
         EXPECT_EQ(p.Reserved1, 1);
         EXPECT_EQ(p.OptionFlags, 0u);
         EXPECT_EQ(p.RfConstant, 27.0f);
         EXPECT_EQ(p.Threads, 1);
         // The default maximum is shared out among the slices: 2500 for each of two here, and 5000
         // in the one-slice case further down.
         EXPECT_EQ(p.VbvMaxBitrate, 2500);
         EXPECT_EQ(p.VbvBufferSize, 0);
         EXPECT_EQ(p.RateControl, 0);
         EXPECT_EQ(p.Speed, 0);
       }},
      {"configured maximum, no buffer",
       2,
       8000,
       0,
       {},
       {},
       0,
       [](const QVx264BridgeParam& p) {
         // 8000 over two slices is 4000 each. As no buffer size is configured, the buffer becomes
         // half of that, 2000.
         EXPECT_EQ(p.VbvMaxBitrate, 4000);
         EXPECT_EQ(p.VbvBufferSize, 2000);
       }},
      {"configured maximum and buffer",
       4,
       8000,
       6000,
       {},
       {},
       0,
       [](const QVx264BridgeParam& p) {
         // Both values are divided by the four slices: 8000 / 4 = 2000 and 6000 / 4 = 1500.
         EXPECT_EQ(p.VbvMaxBitrate, 2000);
         EXPECT_EQ(p.VbvBufferSize, 1500);
       }},
      {"OEM bit rate",
       2,
       0,
       0,
       {},
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0x2})},
           {QV_VS_VideoEncoder_Option_BitRate, QVObj(int32_t{3000})},
           {QV_VS_VideoEncoder_Option_Profile, QVObj(int32_t{3})}},
       0,
       [](const QVx264BridgeParam& p) {
         // The set gives just 0x2, and the stage adds 0x1, 0x40 and 0x80 to go with the bit rate.
         // The buffer becomes twice the rate and the maximum equals it, and neither is divided by
         // the two slices.
         EXPECT_EQ(p.OptionFlags, 0xC3u);
         EXPECT_EQ(p.RateControl, 1);
         EXPECT_EQ(p.BitRate, 3000);
         EXPECT_EQ(p.VbvBufferSize, 6000);
         EXPECT_EQ(p.VbvMaxBitrate, 3000);
         EXPECT_EQ(p.Profile, 0);  // flag 0x4000 not set
       }},
      {"OEM profile",
       1,
       0,
       0,
       {},
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0x4000})},
           {QV_VS_VideoEncoder_Option_Profile, QVObj(int32_t{2})}},
       0,
       [](const QVx264BridgeParam& p) {
         EXPECT_EQ(p.OptionFlags, 0x4000u);
         // The value counts because its flag is set. The case before gave a profile without that
         // flag and got 0.
         EXPECT_EQ(p.Profile, 2);
         EXPECT_EQ(p.VbvMaxBitrate, 5000);
       }},
      {"QVPlayer flags win over OEM", 1, 0, 0,
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0x2000 | 0x20 | 0x800 | 0x8})},
           {QV_VS_VideoEncoder_Option_Speed, QVObj(int32_t{4})},
           {QV_VS_VideoEncoder_Option_rf_constant, QVObj(20.5f)},
           {QV_VS_VideoEncoder_Option_nThread, QVObj(int32_t{2})},
           {QV_VS_VideoEncoder_Option_ip_factor, QVObj(1.25f)},
           {QV_VS_VideoEncoder_Option_QP, QVObj(int32_t{30})}},
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0x2})},
           {QV_VS_VideoEncoder_Option_BitRate, QVObj(int32_t{3000})}},
       0,
       [](const QVx264BridgeParam& p) {
         // 0x2000 + 0x800 + 0x20 + 0x8 = 0x2828, unchanged. The OEM set's 0x2 is not mixed in, so
         // its bit rate stays out too: the player's set replaces the other as a whole.
         EXPECT_EQ(p.OptionFlags, 0x2828u);
         EXPECT_EQ(p.Speed, 4);
         EXPECT_EQ(p.RfConstant, 20.5f);
         EXPECT_EQ(p.Threads, 2);
         EXPECT_EQ(p.IpFactor, 1.25f);
         EXPECT_EQ(p.QP, 0);  // its flag is clear
         EXPECT_EQ(p.BitRate, 0);
         EXPECT_EQ(p.RateControl, 0);
       }},
      {"QVPlayer flags as int64",
       1,
       0,
       0,
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(int64_t{0x1})},
           {QV_VS_VideoEncoder_Option_RateControl, QVObj(int32_t{2})}},
       {},
       0,
       [](const QVx264BridgeParam& p) {
         // The flags may come as uint32 or int64. The next case sends the same value as int32,
         // which is treated as if no flags had been given, so its rate control stays 0.
         EXPECT_EQ(p.OptionFlags, 0x1u);
         EXPECT_EQ(p.RateControl, 2);
       }},
      {"QVPlayer flags of another type do not count",
       1,
       0,
       0,
       Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(int32_t{0x1})},
           {QV_VS_VideoEncoder_Option_RateControl, QVObj(int32_t{2})}},
       {},
       0,
       [](const QVx264BridgeParam& p) {
         EXPECT_EQ(p.OptionFlags, 0u);
         EXPECT_EQ(p.RateControl, 0);
       }},
      {"peer device type 8",
       1,
       0,
       0,
       {},
       {},
       8,
       [](const QVx264BridgeParam& p) {
         // No option set is posted here. The peer's device type alone sets three flags, 0x1000,
         // 0x2000 and 0x4000, along with the speed, tune and profile below.
         EXPECT_EQ(p.OptionFlags, 0x7000u);
         EXPECT_EQ(p.Speed, 2);
         EXPECT_EQ(p.Tune, 8);
         EXPECT_EQ(p.Profile, 1);
       }},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager and configuration for each case keep one case's option sets from reaching the
    // next. Both are declared before the rig, so they outlive the encoder that uses the
    // configuration.
    NotificationManager manager;
    VSVideoEncoderx264Configuration configuration(&manager);
    // An empty map means that no notification is posted, which is not the same as posting an empty
    // set.
    if (!c.player.empty()) {
      Map player = c.player;
      manager.PostNotification(QV_VS_VideoEncoder_OptionSet_QVPlayer, player);
    }
    if (!c.oem.empty()) {
      Map oem = c.oem;
      manager.PostNotification(QV_VS_VideoEncoder_OptionSet_OEM, oem);
    }
    X264EncoderRig rig(320, 240, c.slices, &configuration);
    // Set before MakeAndStart, so the peer's type is in place when the stage is built.
    rig.boards.player.m_PeerDeviceType = c.peerDeviceType;
    ASSERT_TRUE(rig.MakeAndStart());
    tVideoConfig config = MakeUnscaledConfig(320, 240);
    config.MaxBitRate = c.maxBitRate;
    config.BufferSize = c.bufferSize;
    rig.Configure(config);
    ASSERT_TRUE(rig.Frame(c.slices));
    rig.End();
    // One Init per creation, however many slices there are: all slices share these settings.
    ASSERT_EQ(rig.script.inits.size(), 1u);
    c.check(rig.script.inits[0]);
  }
}

TEST(VSVideoEncoderx264Test, SliceCountIsClampedToOneToFour) {
  // Pairs of the board's value and the count used: 0 is raised to 1, 6 is cut to 4, and 3 passes
  // unchanged. Just the first two log a warning.
  for (auto [board, used] : {std::pair{0u, 1}, std::pair{6u, 4}, std::pair{3u, 3}}) {
    SCOPED_TRACE(board);
    qvtest::LogCapture log;
    X264EncoderRig rig(320, 240, board);
    ASSERT_TRUE(rig.MakeAndStart());
    EXPECT_EQ(rig.encoder->GetSliceCount(), used);
    EXPECT_EQ(log.Count("out of 1..4"), board == 3u ? 0 : 1);
    rig.Configure(MakeUnscaledConfig(320, 240));
    ASSERT_TRUE(rig.Frame(static_cast<size_t>(used)));
    EXPECT_EQ(rig.script.allocs.size(), static_cast<size_t>(used));
  }
}

// Row-pitch notices wait for a marked frame; that frame applies every waiting
// notice in order, and a marked frame with none waiting applies nothing.
TEST(VSVideoEncoderx264Test, MarkedFramesApplyTheHeldNoticesInOrder) {
  X264EncoderRig rig(64, 32, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  // Picks the row-pitch records out of all those the filter was given, in order of arrival.
  auto pitches = [&] {
    std::vector<uint32_t> out;
    for (const tVideoConfig& c : rig.filter.Configs()) {
      if (c.Type == kVideoConfigRowPitch) out.push_back(c.RowPitch);
    }
    return out;
  };
  // No create record is sent in this test, so every Frame call expects 0 slices. The filter still
  // runs and gives the token back, which is enough to see when notices are applied.
  ASSERT_TRUE(rig.Frame(0, kVSPacketRowPitchChanged));
  EXPECT_TRUE(pitches().empty());
  tVideoConfig notice;
  notice.Type = kVideoConfigRowPitch;
  notice.RowPitch = 300;
  rig.Configure(notice);
  notice.RowPitch = 320;
  rig.Configure(notice);
  // An unmarked frame overtakes the waiting notices: it may still have the old row pitch, so
  // applying them now would make the filter read it wrongly.
  ASSERT_TRUE(rig.Frame(0));
  EXPECT_TRUE(pitches().empty());
  ASSERT_TRUE(rig.Frame(0, kVSPacketRowPitchChanged));
  EXPECT_EQ(pitches(), (std::vector<uint32_t>{300, 320}));
  ASSERT_TRUE(rig.Frame(0, kVSPacketRowPitchChanged));
  // Still two: the marked frame before this one emptied the queue, so the notices are not applied
  // twice.
  EXPECT_EQ(pitches().size(), 2u);
}

TEST(VSVideoEncoderx264Test, SlicesAreEmittedOneAtATime) {
  X264EncoderRig rig(320, 240, 4);
  // Makes the recorder stay in each delivery for a while, so that two slices sent at the same time
  // would be caught overlapping.
  rig.slices.SetDwellMicros(200);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  constexpr int kFrames = 30;
  // Each frame adds four slices, so frame 30 waits for a total of 120.
  for (int i = 1; i <= kFrames; ++i) ASSERT_TRUE(rig.Frame(static_cast<size_t>(4 * i)));
  rig.End();
  EXPECT_FALSE(rig.slices.SawOverlap());
  // The counter counts pictures, not slices.
  EXPECT_EQ(rig.boards.pipeline.FramesEncoded, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(rig.slices.Count(), static_cast<size_t>(4 * kFrames));
}

TEST(VSVideoEncoderx264Test, InitNeedsAFilterAndEveryEntryPoint) {
  {
    X264EncoderRig rig(320, 240, 1);
    EXPECT_FALSE(rig.Make(ScriptedTable(), false));
  }
  using Entry = void (*)(QVx264BridgeTable*);
  // Each function clears one pointer of a complete table, so every round tests a single missing
  // entry. A new entry in the table needs a line here.
  const std::vector<Entry> clear = {
      [](QVx264BridgeTable* t) { t->Init = nullptr; },
      [](QVx264BridgeTable* t) { t->Alloc = nullptr; },
      [](QVx264BridgeTable* t) { t->Free = nullptr; },
      [](QVx264BridgeTable* t) { t->SetPlaneBuffer = nullptr; },
      [](QVx264BridgeTable* t) { t->GetPlaneAddr = nullptr; },
      [](QVx264BridgeTable* t) { t->EncodeFrame = nullptr; },
      [](QVx264BridgeTable* t) { t->MemMalloc = nullptr; },
      [](QVx264BridgeTable* t) { t->MemFree = nullptr; },
  };
  for (size_t i = 0; i < clear.size(); ++i) {
    SCOPED_TRACE(i);
    QVx264BridgeTable table = ScriptedTable();
    clear[i](&table);
    X264EncoderRig rig(320, 240, 1);
    EXPECT_FALSE(rig.Make(table));
    // Never ran: Stop returns at once.
    rig.encoder->Stop();
    EXPECT_EQ(rig.encoder->GetState(), kQVFeatureState_Created);
  }
}

TEST(VSVideoEncoderx264Test, StopOfAStageThatNeverRanReturnsAtOnce) {
  X264EncoderRig rig(320, 240, 2);
  ASSERT_TRUE(rig.Make());
  rig.encoder->Stop();
  EXPECT_EQ(rig.encoder->GetState(), kQVFeatureState_Initialised);
  rig.encoder->Destroy(true);
  // Cleared because Destroy has already ended the encoder. Otherwise the rig's destructor would
  // stop and destroy it a second time.
  rig.encoder = nullptr;
}

TEST(VSVideoEncoderx264Test, DestroyWithoutStopEndsTheLoop) {
  X264EncoderRig rig(320, 240, 3);
  ASSERT_TRUE(rig.MakeAndStart());
  rig.Configure(MakeUnscaledConfig(320, 240));
  ASSERT_TRUE(rig.Frame(3));
  rig.encoder->Destroy(true);
  rig.encoder = nullptr;
  // The script belongs to the rig and not to the encoder, so its counts can still be read after
  // the encoder is gone.
  EXPECT_EQ(rig.script.frees, 3);
}

TEST(VSVideoEncoderx264Test, LoadsTheBridgeOnlyFromBesideTheExecutable) {
  QVx264BridgeLibrary library;
  EXPECT_TRUE(library.Load(kQVx264BridgeFileName));
  EXPECT_TRUE(library.Table().IsComplete());
  EXPECT_FALSE(library.Load("QVx264BridgeIncomplete.so"));
  // A failed Load also drops the library loaded before it: the table that was complete above is
  // empty of usable entries now.
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(library.Table().IsComplete());
  EXPECT_FALSE(library.Load("QVx264BridgeNotThere.so"));
  // A name with a path in it is refused, and so is the full path below, even though it leads to
  // the right directory. Callers pass a bare file name.
  EXPECT_FALSE(library.Load("./QVx264Bridge.so"));
  EXPECT_FALSE(library.Load(QVx264BridgeLibrary::ExecutableDirectory() + "/QVx264Bridge.so"));
  EXPECT_FALSE(library.Load(""));
}

// A library of the same name in the working directory is never the one loaded.
TEST(VSVideoEncoderx264Test, ABridgePlantedInTheWorkingDirectoryIsIgnored) {
  namespace fs = std::filesystem;
  const std::string dir = QVx264BridgeLibrary::ExecutableDirectory();
  // The process id keeps test runs at the same time from sharing the directory.
  const fs::path planted = fs::temp_directory_path() / ("qv-planted-" + std::to_string(getpid()));
  fs::create_directories(planted);
  // The planted file is the incomplete bridge under the real name. If it were picked up, Load
  // would fail, as it does for that file in the test above.
  fs::copy_file(dir + "/QVx264BridgeIncomplete.so", planted / kQVx264BridgeFileName,
                fs::copy_options::overwrite_existing);
  const fs::path saved = fs::current_path();
  fs::current_path(planted);
  QVx264BridgeLibrary library;
  const bool loaded = library.Load(kQVx264BridgeFileName);
  Dl_info info = {};
  // dladdr names the file that the Init function was loaded from. It is asked just after a
  // successful load, when the table holds a real address.
  const bool found =
      loaded && dladdr(reinterpret_cast<void*>(library.Table().Init), &info) != 0;
  // The working directory belongs to the whole process. It is restored, and the planted directory
  // removed, before the ASSERT lines, because a failing one would leave the test at once and
  // affect those that follow.
  fs::current_path(saved);
  fs::remove_all(planted);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(info.dli_fname), dir + "/" + kQVx264BridgeFileName);
}

TEST(VSVideoEncoderx264Test, FactoryMakesTheStageByNameAndId) {
  for (VSPipelineStage* stage : {VSStageFactory::CreateStage(kVSVideoEncoderx264Name),
                                 VSStageFactory::CreateStage(kVSVideoEncoderx264Id)}) {
    auto* encoder = dynamic_cast<VSVideoEncoderx264*>(stage);
    ASSERT_NE(encoder, nullptr);
    // These stages were never initialised or started, and Destroy alone ends them.
    encoder->Destroy(true);
  }
  EXPECT_EQ(VSStageFactory::CreateStage("VideoStream_Encoder_Video_X264"), nullptr);
}

}  // namespace
