// The H.264 encoder stage with the real bridge (QVx264Bridge.so beside the test
// binary) and the default filter: every slice is decoded by libavcodec with a
// decoder of its own, the slice pictures are stacked and compared with the
// synthetic source (frame-number bars, luma PSNR against our own conversion).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/VSColorConvert.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSVideoEncoderx264.h"
#include "support/kit/KitTime.h"
#include "support/media/EncodedSliceRecorder.h"
#include "support/media/FramePattern.h"
#include "support/media/H264SliceDecoder.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/VideoConfigs.h"

namespace {

using qvtest::DecodedLuma;
using qvtest::EncodedSliceRecorder;
using qvtest::H264SliceDecoder;
using qvtest::kLongWaitMs;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;

// Set with margin below what the first runs gave (36.3 to 45.9 dB at CRF 27 on the
// pattern).
constexpr double kMinLumaPsnr = 32.0;
// Pictures of a few macroblocks keep less of the pattern's sharp edges (31 to 38 dB
// in the first runs).
constexpr double kMinSmallLumaPsnr = 26.0;

// The picture the filter makes of a frame: our BT.601 luma.
std::vector<uint8_t> ReferenceLuma(const std::vector<uint8_t>& bgra, int w, int h) {
  std::vector<uint8_t> y(static_cast<size_t>(w) * h);
  // The chroma planes are scratch: the conversion is handed all three planes, but just the luma is
  // returned. At 320 × 240 the buffer is 160 × 120 × 2 = 38400 bytes, with cr starting at byte
  // 19200.
  std::vector<uint8_t> chroma(static_cast<size_t>(w / 2) * (h / 2) * 2);
  VSI420Planes planes;
  planes.y = y.data();
  planes.cb = chroma.data();
  planes.cr = chroma.data() + chroma.size() / 2;
  planes.yStep = w;
  planes.cStep = w / 2;
  VSConvertPackedToI420(VSPackedFormat::kBGRA32, bgra.data(), w * 4, w, h, planes);
  return y;
}

// Drives one encoder stage and keeps, for each Encode call, the frame number and the reference
// luma in call order, so that picture f of DecodeStacked belongs to numbers()[f] and
// references()[f]. The calls run MakeAndStart, Encode as often as wanted, End, then the checks.
class BridgeRig {
 public:
  BridgeRig(int width, int height, uint32_t slices) : boards(width, height), w_(width), h_(height) {
    // Has to be set before MakeAndStart publishes the boards, because the encoder is built and
    // initialised from them there.
    boards.pipeline.SliceCount = slices;
  }
  ~BridgeRig() { End(); }

  bool MakeAndStart() {
    // Held until the function returns, so the boards stay published while the encoder is made,
    // initialised and started.
    auto published = boards.Publish();
    encoder = new VSVideoEncoderx264();
    encoder->SetFilter(&filter);
    encoder->ConnectData(&slices);
    encoder->ConnectControl(&reader);
    // After a failure the encoder stays set, and the destructor's End still stops and destroys it.
    if (!encoder->Init()) return false;
    if (!encoder->Start()) return false;
    // Without a create record the stage has no slice encoders: a frame would give back its token
    // but no slices, and Encode would wait in vain.
    Configure(w_, h_, kVideoConfigCreate);
    return true;
  }
  void Configure(int w, int h, uint32_t type) {
    tVideoConfig config =
        qvtest::MakeUnscaledConfig(static_cast<uint32_t>(w), static_cast<uint32_t>(h), type);
    encoder->Configure(&config);
    // A key request or a lone release leaves the drawing size as it is. Encode draws at the size
    // of the last create record.
    if ((type & kVideoConfigCreate) != 0) {
      w_ = w;
      h_ = h;
    }
  }
  // Draws frame |n| at the current size, hands it over and waits for its slices.
  bool Encode(int n) {
    frame_.assign(static_cast<size_t>(w_) * h_ * 4, 0);
    qvtest::DrawFramePattern(frame_.data(), w_, h_, w_ * 4, {0, 0, w_, h_}, n);
    references_.push_back(ReferenceLuma(frame_, w_, h_));
    numbers_.push_back(n);
    // Both counts are taken before the frame is handed over, as the token and the slices may
    // arrive before OnDataReady returns. With 3 slices per frame and 6 already recorded, the wait
    // is for 9.
    const size_t tokens = reader.Tokens().size();
    const size_t expected = slices.Count() + static_cast<size_t>(encoder->GetSliceCount());
    // The stage is given the address of frame_, not a copy. Waiting for the token keeps the next
    // Encode from drawing over a frame that the filter is still reading.
    encoder->OnDataReady(kVSPacketVideo, frame_.data());
    return reader.WaitForTokens(tokens + 1, kLongWaitMs) &&
           slices.WaitForCount(expected, kLongWaitMs);
  }
  void End() {
    // Lets a test end the stage early to read final counts, and the destructor call End again
    // without harm.
    if (encoder == nullptr) return;
    encoder->Stop();
    encoder->Destroy(true);
    encoder = nullptr;
  }

  // Decodes every slice stream and stacks slice pictures of one frame; fails the
  // test when a slice does not decode or the pictures do not line up.
  std::vector<DecodedLuma> DecodeStacked(uint32_t sliceCount) {
    std::vector<std::vector<DecodedLuma>> perSlice(sliceCount);
    for (uint32_t s = 0; s < sliceCount; ++s) {
      // Each slice index is an H.264 stream of its own, so it needs its own decoder. One decoder
      // fed with all slices would mix their reference pictures.
      H264SliceDecoder decoder;
      for (const auto& slice : slices.SlicesOf(s)) {
        EXPECT_TRUE(decoder.Decode(slice.bytes, &perSlice[s])) << "slice " << s;
      }
      // Brings out the pictures the decoder still holds back. Without it the count below could
      // fall short of the frames encoded.
      EXPECT_TRUE(decoder.Flush(&perSlice[s]));
      EXPECT_EQ(perSlice[s].size(), numbers_.size()) << "slice " << s;
    }
    std::vector<DecodedLuma> stacked;
    for (size_t f = 0; f < numbers_.size(); ++f) {
      DecodedLuma picture;
      for (uint32_t s = 0; s < sliceCount; ++s) {
        // Stops at the first frame that lacks a slice, which also keeps the index below in range.
        // The result then has fewer pictures than frames, and the callers' size checks fail.
        if (f >= perSlice[s].size()) return stacked;
        const DecodedLuma& part = perSlice[s][f];
        if (s == 0) picture.width = part.width;
        EXPECT_EQ(part.width, picture.width);
        picture.height += part.height;
        // Slices are full-width strips from top to bottom, so appending their rows in slice order
        // rebuilds the picture. Three slices of 1366 × 768 give 256 + 256 + 256 rows.
        picture.y.insert(picture.y.end(), part.y.begin(), part.y.end());
      }
      stacked.push_back(std::move(picture));
    }
    return stacked;
  }

  PipelineBoards boards;
  VSPVideoFilterIpp filter;
  EncodedSliceRecorder slices;
  ProbeStage reader;
  VSVideoEncoderx264* encoder = nullptr;
  const std::vector<std::vector<uint8_t>>& references() const { return references_; }
  const std::vector<int>& numbers() const { return numbers_; }

 private:
  int w_;
  int h_;
  std::vector<uint8_t> frame_;
  // Grows in step with numbers_, by one entry per Encode, so one index serves both.
  std::vector<std::vector<uint8_t>> references_;
  std::vector<int> numbers_;
};

struct SizeCase {
  int width;
  int height;
  uint32_t slices;
};

class BridgeDecodeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BridgeDecodeTest, EverySliceDecodesToTheSource) {
  const SizeCase& c = GetParam();
  BridgeRig rig(c.width, c.height, c.slices);
  ASSERT_TRUE(rig.MakeAndStart());
  constexpr int kFrames = 6;
  // The numbers are 100, 137, 174 up to 285. As they all differ, a lost, repeated or swapped
  // picture shows up as a wrong number.
  for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(rig.Encode(100 + 37 * n));
  rig.End();
  EXPECT_EQ(rig.boards.pipeline.FramesEncoded, static_cast<uint32_t>(kFrames));

  const std::vector<DecodedLuma> pictures = rig.DecodeStacked(c.slices);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const DecodedLuma& p = pictures[static_cast<size_t>(f)];
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    const qvtest::PictureView view{p.y.data(), p.width, p.height, p.width, 1};
    // The number of bands grows with the slices, two for each: 8 with four slices. The number is
    // thus looked for down the whole stacked picture and not just in one strip.
    EXPECT_EQ(qvtest::ReadFrameNumberInBands(view, {0, 0, p.width, p.height},
                                             static_cast<int>(c.slices) * 2),
              rig.numbers()[static_cast<size_t>(f)]);
    const double psnr =
        qvtest::LumaPsnr(p.y.data(), rig.references()[static_cast<size_t>(f)].data(), p.y.size());
    // Compares with the reference of the same index, so a picture that decodes well but belongs to
    // another frame is judged against the wrong source and scores low.
    EXPECT_GT(psnr, kMinLumaPsnr);
  }
  // Only the first picture of each slice is an IDR one: the stream goes on without.
  for (uint32_t s = 0; s < c.slices; ++s) {
    const auto sent = rig.slices.SlicesOf(s);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(sent[0].key);
    for (int f = 1; f < kFrames; ++f) EXPECT_FALSE(sent[static_cast<size_t>(f)].key);
  }
}

INSTANTIATE_TEST_SUITE_P(SizesAndSlices, BridgeDecodeTest,
                         ::testing::Values(SizeCase{320, 240, 1}, SizeCase{320, 240, 2},
                                           SizeCase{320, 240, 3}, SizeCase{320, 240, 4},
                                           SizeCase{1366, 768, 1}, SizeCase{1366, 768, 2},
                                           SizeCase{1366, 768, 3}, SizeCase{1366, 768, 4}),
                         [](const auto& info) {
                           // Gives names such as 1366x768Slices3. GoogleTest wants each name in a
                           // suite to be unique and made of letters, digits and underscores.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "Slices" +
                                  std::to_string(info.param.slices);
                         });

// Pictures far from x264's macroblock grid: two-row slices, a last slice taller
// than the others, widths that are no multiple of 16. Each decodes at its size and
// keeps the source's luma.
TEST(VSVideoEncoderx264BridgeTest, SmallAndUnevenPicturesDecodeAtTheirSize) {
  // With 18 × 10 in four slices an even share is 2 rows, so the heights are 2, 2, 2 and 4. With 66
  // × 34 in three they are 10, 10 and 14.
  for (const SizeCase& c : {SizeCase{2, 4, 2}, SizeCase{18, 10, 4}, SizeCase{66, 34, 3},
                            SizeCase{130, 2, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" +
                 std::to_string(c.slices));
    BridgeRig rig(c.width, c.height, c.slices);
    ASSERT_TRUE(rig.MakeAndStart());
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.Encode(5 + n));
    rig.End();
    const std::vector<DecodedLuma> pictures = rig.DecodeStacked(c.slices);
    ASSERT_EQ(pictures.size(), 3u);
    for (size_t f = 0; f < pictures.size(); ++f) {
      ASSERT_EQ(pictures[f].width, c.width);
      ASSERT_EQ(pictures[f].height, c.height);
      EXPECT_GT(qvtest::LumaPsnr(pictures[f].y.data(), rig.references()[f].data(),
                                 pictures[f].y.size()),
                kMinSmallLumaPsnr) << "frame " << f;
    }
  }
}

TEST(VSVideoEncoderx264BridgeTest, AKeyRequestGivesAnIdrOnEverySlice) {
  BridgeRig rig(320, 240, 3);
  ASSERT_TRUE(rig.MakeAndStart());
  ASSERT_TRUE(rig.Encode(1));
  ASSERT_TRUE(rig.Encode(2));
  // The request repeats the size in use. Its size also goes to the filter, and frames are skipped
  // while that differs from the encoders' picture.
  rig.Configure(320, 240, kVideoConfigKeyFrame);
  ASSERT_TRUE(rig.Encode(3));
  ASSERT_TRUE(rig.Encode(4));
  rig.End();
  for (uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const auto sent = rig.slices.SlicesOf(s);
    ASSERT_EQ(sent.size(), 4u);
    // Frame 0 is an IDR picture because the stream starts there, frame 2 because of the request.
    // Frame 3 shows that one request is used up by one picture.
    const std::vector<bool> idr = {true, false, true, false};
    for (size_t f = 0; f < sent.size(); ++f) {
      const std::vector<int> types = qvtest::AnnexBNalTypes(sent[f].bytes);
      const bool hasIdr = std::find(types.begin(), types.end(), qvtest::kNalIdr) != types.end();
      // The NAL units in the bytes and the key flag sent along with them are checked separately,
      // so a flag that disagrees with its stream is noticed.
      EXPECT_EQ(hasIdr, idr[f]) << "frame " << f;
      EXPECT_EQ(sent[f].key, idr[f]) << "frame " << f;
    }
  }
  EXPECT_EQ(rig.DecodeStacked(3).size(), 4u);
}

TEST(VSVideoEncoderx264BridgeTest, ReleaseAndCreateStartsStreamsAtTheNewSize) {
  BridgeRig rig(640, 480, 2);
  ASSERT_TRUE(rig.MakeAndStart());
  ASSERT_TRUE(rig.Encode(10));
  ASSERT_TRUE(rig.Encode(11));
  rig.Configure(320, 240, kVideoConfigRelease | kVideoConfigCreate);
  ASSERT_TRUE(rig.Encode(12));
  ASSERT_TRUE(rig.Encode(13));
  rig.End();
  EXPECT_EQ(rig.boards.pipeline.FramesEncoded, 4u);
  for (uint32_t s = 0; s < 2; ++s) {
    const auto sent = rig.slices.SlicesOf(s);
    ASSERT_EQ(sent.size(), 4u);
    // Index 2 is the first slice after the re-creation. It has to bring a new parameter set and an
    // IDR picture, because the decoder cannot carry on at the new size from the old ones.
    const std::vector<int> types = qvtest::AnnexBNalTypes(sent[2].bytes);
    EXPECT_NE(std::find(types.begin(), types.end(), qvtest::kNalSps), types.end());
    EXPECT_TRUE(sent[2].key);
  }
  // One decoder per slice runs through both sizes, as a receiver's would when the picture size
  // changes in mid-stream.
  const std::vector<DecodedLuma> pictures = rig.DecodeStacked(2);
  ASSERT_EQ(pictures.size(), 4u);
  const int widths[] = {640, 640, 320, 320};
  const int heights[] = {480, 480, 240, 240};
  for (size_t f = 0; f < 4; ++f) {
    EXPECT_EQ(pictures[f].width, widths[f]);
    EXPECT_EQ(pictures[f].height, heights[f]);
    const qvtest::PictureView view{pictures[f].y.data(), pictures[f].width, pictures[f].height,
                                   pictures[f].width, 1};
    // Four bands are two for each of the two slices, as in the test over sizes.
    EXPECT_EQ(qvtest::ReadFrameNumberInBands(view, {0, 0, widths[f], heights[f]}, 4),
              rig.numbers()[f]);
  }
}

}  // namespace
