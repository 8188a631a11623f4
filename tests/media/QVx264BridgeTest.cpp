// The encoder bridge itself, loaded as the stage loads it: how the settings map
// onto x264 (seen in the stream's SPS), that Init's settings hold only on the
// calling thread, key requests, and sizes it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/QVx264BridgeLibrary.h"
#include "media/x264bridge/QVx264Bridge.h"
#include "support/media/H264SliceDecoder.h"

namespace {

constexpr int kProfileBaseline = 66;
constexpr int kProfileMain = 77;
constexpr int kProfileHigh = 100;

// One slice encoder of the loaded bridge with its own grey picture.
class BridgeSlice {
 public:
  // Lays out one I420 block: for 64x48 the luma takes 3072 bytes, and the quarter-size chroma
  // planes start at 3072 and 3840 of 4608. When Alloc refuses the size, both pointers stay null
  // and ok() is false, so a test checks ok() before it encodes.
  BridgeSlice(const QVx264BridgeTable& bridge, int w, int h) : bridge_(bridge), w_(w), h_(h) {
    handle_ = bridge_.Alloc(w, h);
    if (handle_ == nullptr) return;
    const size_t luma = static_cast<size_t>(w) * h;
    picture_ = static_cast<uint8_t*>(bridge_.MemMalloc(luma * 3 / 2));
    std::memset(picture_, 128, luma * 3 / 2);
    bridge_.SetPlaneBuffer(handle_, 0, picture_);
    bridge_.SetPlaneBuffer(handle_, 1, picture_ + luma);
    bridge_.SetPlaneBuffer(handle_, 2, picture_ + luma + luma / 4);
  }
  // Runs after a refused Alloc too, so Free has to accept null. The handle goes first because it
  // was given addresses inside the picture.
  ~BridgeSlice() {
    bridge_.Free(handle_);
    if (picture_ != nullptr) bridge_.MemFree(picture_);
  }
  bool ok() const { return handle_ != nullptr && picture_ != nullptr; }
  QVx264BridgeHandle* handle() { return handle_; }
  // Encodes the picture (changed a little each time) and copies the output.
  std::vector<uint8_t> Encode() {
    // Flips one bit of one luma byte, 128 to 192 on the first visit. At 64x48 the step of 37
    // touches bytes 0, 37, 74 and so on, and shares no factor with 3072, so no byte repeats until
    // all have changed.
    picture_[(frames_++ * 37) % (static_cast<size_t>(w_) * h_)] ^= 0x40;
    const int size = bridge_.EncodeFrame(handle_);
    // An error, no output, or a return value that disagrees with the handle's Size all come back
    // as an empty vector.
    if (size <= 0 || handle_->Size != static_cast<uint32_t>(size)) return {};
    return std::vector<uint8_t>(handle_->Data, handle_->Data + handle_->Size);
  }

 private:
  // Held by reference: the fixture's library, which owns the table, has to outlive the slice.
  const QVx264BridgeTable& bridge_;
  const int w_;
  const int h_;
  QVx264BridgeHandle* handle_ = nullptr;
  uint8_t* picture_ = nullptr;
  size_t frames_ = 0;
};

// profile_idc: the byte after the SPS's NAL header.
int SpsProfile(const std::vector<uint8_t>& stream) {
  // The three-byte pattern also matches the tail of a four-byte start code. The mask keeps the NAL
  // type and drops the reference bits. A stream without an SPS, an empty one included, gives -1,
  // which equals no expected profile.
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
        (stream[i + 3] & 0x1F) == qvtest::kNalSps) {
      return stream[i + 4];
    }
  }
  return -1;
}

// OptionFlags stays zero here, so a test that sets Speed or Profile must also set the matching
// flag for the code to count.
QVx264BridgeParam BaseParam() {
  QVx264BridgeParam p = {};
  p.Reserved1 = 1;
  p.RfConstant = 27.0f;
  p.Threads = 1;
  p.VbvMaxBitrate = 5000;
  return p;
}

class QVx264BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.Load()); }
  const QVx264BridgeTable& bridge() { return library_.Table(); }

 private:
  QVx264BridgeLibrary library_;
};

TEST_F(QVx264BridgeTest, SpeedAndProfileCodesReachTheStream) {
  struct Case {
    const char* name;
    uint32_t flags;
    int speed;
    int profile;
    int tune;
    int expectedProfile;
  };
  // Without a profile code, x264 derives the profile from the coding tools in use: ultrafast turns
  // off CABAC and the 8x8 transform, which leaves Baseline, while medium uses both and gives High.
  // The last row therefore expects High although its code asks for Main.
  const Case cases[] = {
      {"defaults: ultrafast, no profile", 0, 0, 0, 0, kProfileBaseline},
      {"medium, no profile", kQVx264OptionSpeed, 5, 0, 0, kProfileHigh},
      {"medium, main", kQVx264OptionSpeed | kQVx264OptionProfile, 5, 2, 0, kProfileMain},
      {"medium, baseline", kQVx264OptionSpeed | kQVx264OptionProfile, 5, 1, 0, kProfileBaseline},
      {"the weak-decoder set: veryfast, tune 8, baseline", 0x7000, 2, 1, 8, kProfileBaseline},
      {"profile code without its flag", kQVx264OptionSpeed, 5, 2, 0, kProfileHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVx264BridgeParam p = BaseParam();
    p.OptionFlags = c.flags;
    p.Speed = c.speed;
    p.Profile = c.profile;
    p.Tune = c.tune;
    // Must come before the slice is built, since Alloc opens the encoder with the settings this
    // thread last gave to Init.
    bridge().Init(&p);
    BridgeSlice slice(bridge(), 64, 48);
    ASSERT_TRUE(slice.ok());
    const std::vector<uint8_t> first = slice.Encode();
    EXPECT_EQ(SpsProfile(first), c.expectedProfile);
    EXPECT_EQ(slice.handle()->KeyFlag, 1);
    // Zero latency: every picture gives its access unit at once.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(slice.Encode().empty());
  }
}

TEST_F(QVx264BridgeTest, InitHoldsOnlyOnItsThread) {
  QVx264BridgeParam p = BaseParam();
  p.OptionFlags = kQVx264OptionSpeed | kQVx264OptionProfile;
  p.Speed = 5;
  p.Profile = 2;
  bridge().Init(&p);
  int other = -1;
  // This thread never calls Init, so its slice should get the default Baseline and not the Main
  // set above. A failed Alloc leaves -1 and fails the check as well.
  std::thread thread([&] {
    BridgeSlice slice(bridge(), 64, 48);
    if (slice.ok()) other = SpsProfile(slice.Encode());
  });
  thread.join();
  EXPECT_EQ(other, kProfileBaseline);
  BridgeSlice slice(bridge(), 64, 48);
  ASSERT_TRUE(slice.ok());
  EXPECT_EQ(SpsProfile(slice.Encode()), kProfileMain);
}

TEST_F(QVx264BridgeTest, AKeyRequestGivesAnIdrWithHeadersAndIsCleared) {
  QVx264BridgeParam p = BaseParam();
  bridge().Init(&p);
  BridgeSlice slice(bridge(), 96, 64);
  ASSERT_TRUE(slice.ok());
  // The first picture is a key picture anyway, so it is spent here and the next one shows the
  // state without a request.
  slice.Encode();
  std::vector<int> types = qvtest::AnnexBNalTypes(slice.Encode());
  EXPECT_EQ(std::count(types.begin(), types.end(), qvtest::kNalIdr), 0);
  EXPECT_EQ(slice.handle()->KeyFlag, 0);
  slice.handle()->KeyRequest = 1;
  types = qvtest::AnnexBNalTypes(slice.Encode());
  EXPECT_EQ(slice.handle()->KeyRequest, 0);
  EXPECT_EQ(slice.handle()->KeyFlag, 1);
  EXPECT_NE(std::count(types.begin(), types.end(), qvtest::kNalIdr), 0);
  EXPECT_NE(std::count(types.begin(), types.end(), qvtest::kNalSps), 0);
}

TEST_F(QVx264BridgeTest, RefusesSizesX264CannotTake) {
  QVx264BridgeParam p = BaseParam();
  bridge().Init(&p);
  // Zero, odd and negative sizes: 4:2:0 chroma halves both dimensions, so 63 or 47 cannot be
  // split.
  for (auto [w, h] : {std::pair{0, 48}, std::pair{64, 0}, std::pair{63, 48}, std::pair{64, 47},
                      std::pair{-64, 48}}) {
    EXPECT_EQ(bridge().Alloc(w, h), nullptr) << w << "x" << h;
  }
  // Settings x264 rejects: average bit rate without a bit rate.
  p.OptionFlags = kQVx264OptionRateControl;
  p.RateControl = 2;
  bridge().Init(&p);
  EXPECT_EQ(bridge().Alloc(64, 48), nullptr);
  // With a bit rate, or with a constant quantiser in its place, it opens.
  for (uint32_t extra : {kQVx264OptionBitRate, kQVx264OptionQP}) {
    // BitRate and QP are both filled in each round; only the flag decides which of them counts.
    p.OptionFlags = kQVx264OptionRateControl | extra;
    p.BitRate = 500;
    p.QP = 30;
    bridge().Init(&p);
    QVx264BridgeHandle* handle = bridge().Alloc(64, 48);
    EXPECT_NE(handle, nullptr) << extra;
    bridge().Free(handle);
  }
  EXPECT_EQ(bridge().SetPlaneBuffer(nullptr, 0, nullptr), -1);
  EXPECT_EQ(bridge().EncodeFrame(nullptr), -1);
  bridge().Free(nullptr);
}

}  // namespace
