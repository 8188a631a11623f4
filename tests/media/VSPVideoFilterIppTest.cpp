// The default video filters: the BT.601 conversions of the three source formats,
// the resize path and where the frame-done token goes out, the NV12 interleave, the
// row pitch of the pitch variant, buffers that grow with the configuration, a scaled
// source that ends where readable memory ends, and the factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/NotificationManager.h"
#include "media/VSColorConvert.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPVideoFilterIppNV12.h"
#include "media/VSPVideoFilterIppPitch.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/ippFilterFactory.h"
#include "support/media/FramePattern.h"
#include "support/media/GuardedFrame.h"
#include "support/media/VideoConfigs.h"

namespace {

using qvtest::GuardedFrame;
using qvtest::MakeVideoConfig;

constexpr uint8_t kSentinel = 0xA5;

struct Rgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// A packed picture of |bits| per pixel; rows |pitch| bytes apart (0: tight), the
// padding filled with |padding|.
std::vector<uint8_t> MakePacked(int bits, int w, int h, const std::vector<Rgb>& pixels,
                                int pitch = 0, uint8_t padding = 0) {
  const int bytes = bits == 16 ? 2 : bits == 24 ? 3 : 4;
  if (pitch == 0) pitch = w * bytes;
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * h, padding);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb& c = pixels[static_cast<size_t>(y * w + x) % pixels.size()];
      uint8_t* p = out.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes;
      if (bits == 16) {
        const uint16_t v =
            static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>(v >> 8);
      } else {
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (bytes == 4) p[3] = 0x7F;
      }
    }
  }
  return out;
}

// An I420 destination of w × h filled with the sentinel, with a guard band after
// it that must stay untouched.
struct I420Picture {
  I420Picture(int width, int height)
      : w(width), h(height), data(static_cast<size_t>(w) * h * 3 / 2 + kGuard, kSentinel) {
    planes[0] = data.data();
    planes[1] = planes[0] + static_cast<size_t>(w) * h;
    planes[2] = planes[1] + static_cast<size_t>(w / 2) * (h / 2);
  }
  uint8_t Y(int x, int y) const { return planes[0][y * w + x]; }
  uint8_t Cb(int x, int y) const { return planes[1][y * (w / 2) + x]; }
  uint8_t Cr(int x, int y) const { return planes[2][y * (w / 2) + x]; }
  bool GuardIntact() const {
    for (size_t i = data.size() - kGuard; i < data.size(); ++i) {
      if (data[i] != kSentinel) return false;
    }
    return true;
  }

  static constexpr size_t kGuard = 64;
  int w;
  int h;
  std::vector<uint8_t> data;
  uint8_t* planes[3];
};

// Counts the frame-done tokens of a filter and runs |onToken| at each.
struct TokenWatch {
  explicit TokenWatch(VSPFilter* filter) {
    filter->SignalControl.connect([this](int type, void* data) {
      if (type == kVSControlFrameToken && data == nullptr) ++count;
      if (onToken) onToken();
    });
  }
  int count = 0;
  std::function<void()> onToken;
};

struct Golden {
  const char* name;
  std::vector<Rgb> block;  // the 2 × 2 block, row by row
  uint8_t y[4];
  uint8_t cb;
  uint8_t cr;
};

const std::vector<Golden>& Goldens() {
  static const std::vector<Golden> goldens = {
      {"white", {{255, 255, 255}}, {235, 235, 235, 235}, 128, 128},
      {"black", {{0, 0, 0}}, {16, 16, 16, 16}, 128, 128},
      {"red", {{255, 0, 0}}, {82, 82, 82, 82}, 90, 240},
      {"green", {{0, 255, 0}}, {145, 145, 145, 145}, 54, 34},
      {"blue", {{0, 0, 255}}, {41, 41, 41, 41}, 240, 110},
      // The block's mean, not one sampled pixel: the red pixel alone would give 90/240.
      {"one red of four",
       {{255, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {82, 16, 16, 16},
       119,
       156},
  };
  return goldens;
}

class FilterGoldenTest : public ::testing::TestWithParam<int> {};

TEST_P(FilterGoldenTest, ConvertsToBT601Goldens) {
  const int bits = GetParam();
  for (const Golden& golden : Goldens()) {
    SCOPED_TRACE(std::string(golden.name) + " at " + std::to_string(bits) + " bits");
    VSPVideoFilterIpp filter;
    tVideoConfig config = MakeVideoConfig(2, 2, 2, 2, static_cast<uint32_t>(bits), 1.0f);
    ASSERT_TRUE(filter.SetConfig(&config));
    const std::vector<uint8_t> src = MakePacked(bits, 2, 2, golden.block);
    I420Picture out(2, 2);
    EXPECT_EQ(filter.Process(bits, src.data(), out.planes), 0);
    EXPECT_EQ(out.Y(0, 0), golden.y[0]);
    EXPECT_EQ(out.Y(1, 0), golden.y[1]);
    EXPECT_EQ(out.Y(0, 1), golden.y[2]);
    EXPECT_EQ(out.Y(1, 1), golden.y[3]);
    EXPECT_EQ(out.Cb(0, 0), golden.cb);
    EXPECT_EQ(out.Cr(0, 0), golden.cr);
    EXPECT_TRUE(out.GuardIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(SourceFormats, FilterGoldenTest, ::testing::Values(32, 24, 16),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

TEST(VSPVideoFilterIppTest, OddLastRowAndColumnAreLeftAlone) {
  VSPVideoFilterIpp filter;
  tVideoConfig config = MakeVideoConfig(5, 5, 5, 5, 32, 1.0f);
  filter.SetConfig(&config);
  const std::vector<uint8_t> src = MakePacked(32, 5, 5, {{255, 255, 255}});
  I420Picture out(5, 5);
  filter.Process(32, src.data(), out.planes);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = x < 4 && y < 4;
      EXPECT_EQ(out.Y(x, y), inside ? 235 : kSentinel) << x << "," << y;
    }
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(out.Cb(x, y), 128);
  }
  EXPECT_TRUE(out.GuardIntact());

  // Below two pixels there is no block at all.
  VSPVideoFilterIpp narrow;
  tVideoConfig one = MakeVideoConfig(1, 4, 1, 4, 32, 1.0f);
  narrow.SetConfig(&one);
  I420Picture untouched(2, 4);
  narrow.Process(32, src.data(), untouched.planes);
  EXPECT_EQ(untouched.Y(0, 0), kSentinel);
}

TEST(VSPVideoFilterIppTest, ScaledSolidColoursKeepTheirGoldens) {
  struct Case {
    int bits;
    float scale;
    int srcW, srcH, outW, outH;
  };
  for (const Case& c : {Case{32, 1.5f, 96, 72, 64, 48}, Case{24, 2.0f, 96, 72, 48, 36},
                        Case{16, 2.0f, 96, 72, 48, 36}, Case{16, 1.5f, 96, 72, 64, 48}}) {
    for (const Golden& golden : Goldens()) {
      if (golden.block.size() != 1) continue;
      SCOPED_TRACE(std::string(golden.name) + " at " + std::to_string(c.bits) + " bits, scale " +
                   std::to_string(c.scale));
      VSPVideoFilterIpp filter;
      tVideoConfig config = MakeVideoConfig(c.srcW, c.srcH, c.outW, c.outH, c.bits, c.scale);
      filter.SetConfig(&config);
      const std::vector<uint8_t> src = MakePacked(c.bits, c.srcW, c.srcH, golden.block);
      I420Picture out(c.outW, c.outH);
      filter.Process(c.bits, src.data(), out.planes);
      EXPECT_EQ(out.Y(0, 0), golden.y[0]);
      EXPECT_EQ(out.Y(c.outW - 1, c.outH - 1), golden.y[0]);
      EXPECT_EQ(out.Cb(c.outW / 2 - 1, c.outH / 2 - 1), golden.cb);
      EXPECT_EQ(out.Cr(c.outW / 2 - 1, c.outH / 2 - 1), golden.cr);
      EXPECT_TRUE(out.GuardIntact());
    }
  }
}

TEST(VSPVideoFilterIppTest, ResizesTheWholeSourceIntoTheOutput) {
  // The frame number as bars across the whole 1.5x and 2x source must read back from
  // every band of the scaled picture.
  for (float scale : {1.5f, 2.0f}) {
    const int srcW = 1920;
    const int srcH = 1080;
    const int outW = static_cast<int>(srcW / scale) & ~1;
    const int outH = static_cast<int>(srcH / scale) & ~1;
    std::vector<uint8_t> src(static_cast<size_t>(srcW) * srcH * 4);
    qvtest::DrawFramePattern(src.data(), srcW, srcH, srcW * 4, {0, 0, srcW, srcH}, 1234);
    VSPVideoFilterIpp filter;
    tVideoConfig config = MakeVideoConfig(srcW, srcH, outW, outH, 32, scale);
    filter.SetConfig(&config);
    I420Picture out(outW, outH);
    filter.Process(32, src.data(), out.planes);
    const qvtest::PictureView luma{out.planes[0], outW, outH, outW, 1};
    EXPECT_EQ(qvtest::ReadFrameNumberInBands(luma, {0, 0, outW, outH}, 4), 1234) << scale;
    EXPECT_TRUE(out.GuardIntact());
  }
}

struct GuardCase {
  const char* name;
  int bits;
  int srcW, srcH, outW, outH;
  float scale;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// Row ends off and on the 16- and 32-byte vector widths, rows narrower than a
// vector, and the full-HD screen (exactly 2025 pages of BGRA).
const GuardCase kGuardCases[] = {
    {"Bgra99x75Row396", 32, 99, 75, 66, 50, 1.5f},
    {"Bgra96x72Row384", 32, 96, 72, 64, 48, 1.5f},
    {"Bgra4x4Row16", 32, 4, 4, 2, 2, 2.0f},
    {"Bgr90x60Row270", 24, 90, 60, 45, 30, 2.0f},
    {"Bgr128x72Row384", 24, 128, 72, 64, 36, 2.0f},
    {"Bgr6x4Row18", 24, 6, 4, 3, 2, 2.0f},
    {"Bgr565x90x60", 16, 90, 60, 60, 40, 1.5f},
    {"Bgra1920x1080", 32, 1920, 1080, 1280, 720, 1.5f},
};

// What one libswscale call over the whole frame, read from a copy with room
// after it, and the planar conversion make of |src| (565 widened first).
void ReferenceScaled(const GuardCase& c, const std::vector<uint8_t>& src, I420Picture* out) {
  std::vector<uint8_t> roomy;
  int step = 0;
  AVPixelFormat format = AV_PIX_FMT_BGRA;
  if (c.bits == 16) {
    roomy.assign(static_cast<size_t>(c.srcW) * 3 * c.srcH + 256, 0);
    VSConvertBGR565ToBGR24(src.data(), c.srcW * 2, c.srcW, c.srcH, roomy.data(), c.srcW * 3);
    step = c.srcW * 3;
    format = AV_PIX_FMT_BGR24;
  } else {
    roomy = src;
    roomy.resize(src.size() + 256, 0);
    step = c.srcW * (c.bits / 8);
    format = c.bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
  }
  SwsContext* context = sws_getContext(c.srcW, c.srcH, format, c.outW, c.outH, AV_PIX_FMT_GBRP,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  const size_t plane = static_cast<size_t>(c.outW) * c.outH;
  std::vector<uint8_t> gbr(plane * 3 + 256);
  const uint8_t* const srcPlanes[1] = {roomy.data()};
  const int srcSteps[1] = {step};
  uint8_t* const dstPlanes[3] = {gbr.data(), gbr.data() + plane, gbr.data() + 2 * plane};
  const int dstSteps[3] = {c.outW, c.outW, c.outW};
  sws_scale(context, srcPlanes, srcSteps, 0, c.srcH, dstPlanes, dstSteps);
  sws_freeContext(context);
  VSI420Planes dst;
  dst.y = out->planes[0];
  dst.cb = out->planes[1];
  dst.cr = out->planes[2];
  dst.yStep = c.outW;
  dst.cStep = c.outW / 2;
  VSConvertPlanarGBRToI420(dstPlanes[0], dstPlanes[1], dstPlanes[2], c.outW, c.outW, c.outH, dst);
}

class VSPVideoFilterIppGuardTest : public ::testing::TestWithParam<GuardCase> {};

// The resize reads only the caller's frame, even when it ends at an unmapped page,
// and gives byte for byte what a resize of the same pixels with room after them
// gives.
TEST_P(VSPVideoFilterIppGuardTest, ScalesAFrameThatEndsAtAnUnmappedPage) {
  const GuardCase& c = GetParam();
  const int bytes = c.bits / 8;
  std::vector<uint8_t> src(static_cast<size_t>(c.srcW) * bytes * c.srcH);
  uint32_t seed = 0x2545F491u;
  for (uint8_t& b : src) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  GuardedFrame guarded(src.size());
  ASSERT_NE(guarded.data(), nullptr);
  std::memcpy(guarded.data(), src.data(), src.size());

  I420Picture expected(c.outW, c.outH);
  ReferenceScaled(c, src, &expected);
  ASSERT_FALSE(HasFatalFailure());

  VSPVideoFilterIpp filter;
  tVideoConfig config = MakeVideoConfig(c.srcW, c.srcH, c.outW, c.outH, c.bits, c.scale);
  ASSERT_TRUE(filter.SetConfig(&config));
  TokenWatch tokens(&filter);
  I420Picture out(c.outW, c.outH);
  // Twice: the second frame finds the resize state the first one left.
  for (int frame = 0; frame < 2; ++frame) {
    std::fill(out.data.begin(), out.data.end(), kSentinel);
    EXPECT_EQ(filter.Process(c.bits, guarded.data(), out.planes), 0);
    EXPECT_TRUE(out.data == expected.data) << "frame " << frame;
  }
  EXPECT_EQ(tokens.count, 2);
}

INSTANTIATE_TEST_SUITE_P(GuardPage, VSPVideoFilterIppGuardTest, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The token goes out once per Process: after the conversion at factor 1.0, as soon
// as the source is read when scaling (the destination then still holds the
// sentinel).
TEST(VSPVideoFilterIppTest, FrameDoneTokenPosition) {
  struct Case {
    int bits;
    float scale;
    bool writtenAtToken;
  };
  for (const Case& c : {Case{32, 1.0f, true}, Case{24, 1.0f, true}, Case{16, 1.0f, true},
                        Case{32, 2.0f, false}, Case{24, 1.5f, false}, Case{16, 2.0f, false}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, scale " + std::to_string(c.scale));
    const int srcW = 48;
    const int srcH = 36;
    const int outW = static_cast<int>(srcW / c.scale) & ~1;
    const int outH = static_cast<int>(srcH / c.scale) & ~1;
    VSPVideoFilterIpp filter;
    tVideoConfig config = MakeVideoConfig(srcW, srcH, outW, outH, c.bits, c.scale);
    filter.SetConfig(&config);
    const std::vector<uint8_t> src = MakePacked(c.bits, srcW, srcH, {{255, 255, 255}});
    I420Picture out(outW, outH);
    TokenWatch tokens(&filter);
    int seen = -1;
    tokens.onToken = [&] { seen = out.Y(0, 0); };
    filter.Process(c.bits, src.data(), out.planes);
    EXPECT_EQ(tokens.count, 1);
    EXPECT_EQ(seen, c.writtenAtToken ? 235 : kSentinel);
    EXPECT_EQ(out.Y(0, 0), 235);
  }
}

TEST(VSPVideoFilterIppTest, WithoutDestinationOnlyTheTokenGoesOut) {
  for (float scale : {1.0f, 2.0f}) {
    VSPVideoFilterIpp ipp;
    VSPVideoFilterIppNV12 nv12;
    for (VSPVideoFilterIpp* filter : std::vector<VSPVideoFilterIpp*>{&ipp, &nv12}) {
      tVideoConfig config =
          MakeVideoConfig(16, 16, scale == 1.0f ? 16 : 8, scale == 1.0f ? 16 : 8, 32, scale);
      filter->SetConfig(&config);
      const std::vector<uint8_t> src = MakePacked(32, 16, 16, {{255, 0, 0}});
      TokenWatch tokens(filter);
      EXPECT_EQ(filter->Process(32, src.data(), nullptr), 0);
      EXPECT_EQ(tokens.count, 1);
    }
  }
}

TEST(VSPVideoFilterIppTest, NV12IsTheI420ResultInterleaved) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const int srcW = 64;
    const int srcH = 48;
    const int outW = static_cast<int>(srcW / scale);
    const int outH = static_cast<int>(srcH / scale);
    std::vector<uint8_t> src(static_cast<size_t>(srcW) * srcH * 4);
    qvtest::DrawFramePattern(src.data(), srcW, srcH, srcW * 4, {4, 4, srcW - 8, srcH - 8}, 77);
    tVideoConfig config = MakeVideoConfig(srcW, srcH, outW, outH, 32, scale);

    VSPVideoFilterIpp i420;
    i420.SetConfig(&config);
    I420Picture expected(outW, outH);
    i420.Process(32, src.data(), expected.planes);

    VSPVideoFilterIppNV12 nv12;
    nv12.SetConfig(&config);
    std::vector<uint8_t> y(static_cast<size_t>(outW) * outH, kSentinel);
    std::vector<uint8_t> uv(static_cast<size_t>(outW) * outH / 2, kSentinel);
    uint8_t* planes[2] = {y.data(), uv.data()};
    TokenWatch tokens(&nv12);
    nv12.Process(32, src.data(), planes);
    EXPECT_EQ(tokens.count, 1);
    EXPECT_EQ(0, std::memcmp(y.data(), expected.planes[0], y.size()));
    for (int row = 0; row < outH / 2; ++row) {
      for (int x = 0; x < outW / 2; ++x) {
        ASSERT_EQ(uv[static_cast<size_t>(row) * outW + 2 * x], expected.Cb(x, row));
        ASSERT_EQ(uv[static_cast<size_t>(row) * outW + 2 * x + 1], expected.Cr(x, row));
      }
    }
  }
}

// A row-pitch notice (type 8, sizes 0) is not a configuration for the filters that
// do not read a pitch: they keep converting at their sizes.
TEST(VSPVideoFilterIppTest, NonPitchFiltersIgnoreRowPitchNotices) {
  VSPVideoFilterIpp ipp;
  VSPVideoFilterIppNV12 nv12;
  for (VSPVideoFilterIpp* filter : std::vector<VSPVideoFilterIpp*>{&ipp, &nv12}) {
    tVideoConfig config = MakeVideoConfig(8, 8, 8, 8, 32, 1.0f);
    filter->SetConfig(&config);
    tVideoConfig notice;
    notice.Type = kVideoConfigRowPitch;
    notice.RowPitch = 64;
    filter->OnVideoConfig(&notice);
    const std::vector<uint8_t> src = MakePacked(32, 8, 8, {{255, 0, 0}});
    I420Picture i420(8, 8);
    std::vector<uint8_t> nv(8 * 8 * 3 / 2, kSentinel);
    uint8_t* nvPlanes[2] = {nv.data(), nv.data() + 64};
    filter->Process(32, src.data(), filter == &ipp ? static_cast<void*>(i420.planes) : nvPlanes);
    const uint8_t lastY = filter == &ipp ? i420.Y(7, 7) : nv[63];
    EXPECT_EQ(lastY, 82);
  }
}

TEST(VSPVideoFilterIppTest, PitchVariantFollowsNoticesAndItsKey) {
  NotificationManager manager;
  VSPVideoFilterIppPitch filter(&manager);
  tVideoConfig config = MakeVideoConfig(8, 4, 8, 4, 32, 1.0f);
  filter.SetConfig(&config);
  EXPECT_EQ(filter.RowPitch(), 32u);

  // Padded rows (64 bytes for 8 pixels) of red, the padding white: only the right
  // pitch reads red everywhere.
  const std::vector<uint8_t> padded = MakePacked(32, 8, 4, {{255, 0, 0}}, 64, 0xFF);
  auto convertsRed = [&] {
    I420Picture out(8, 4);
    filter.Process(32, padded.data(), out.planes);
    return out.Y(0, 3) == 82 && out.Y(7, 3) == 82 && out.Cr(3, 1) == 240;
  };
  tVideoConfig notice;
  notice.Type = kVideoConfigRowPitch;
  notice.RowPitch = 64;
  filter.OnVideoConfig(&notice);
  EXPECT_EQ(filter.RowPitch(), 64u);
  EXPECT_TRUE(convertsRed());

  manager.PostNotification(VS_Config_RowPitch, Map{{"VALUE", QVObj(uint32_t{48})}});
  EXPECT_EQ(filter.RowPitch(), 48u);
  manager.PostNotification(VS_Config_RowPitch, Map{{"VALUE", QVObj(uint32_t{64})}});
  EXPECT_TRUE(convertsRed());

  // Any other record re-derives the pitch from its width and depth.
  tVideoConfig wider =
      MakeVideoConfig(12, 4, 12, 4, 24, 1.0f, kVideoConfigRelease | kVideoConfigCreate);
  filter.OnVideoConfig(&wider);
  EXPECT_EQ(filter.RowPitch(), 36u);
  // The pitch variant never scales.
  tVideoConfig scaled = MakeVideoConfig(8, 4, 8, 4, 32, 2.0f);
  filter.OnVideoConfig(&scaled);
  filter.OnVideoConfig(&notice);
  EXPECT_TRUE(convertsRed());
}

// The scaled and widened frames follow a configuration that needs more room (ASan
// reports any overflow), and a 5:6:5 source larger than the output is widened whole.
TEST(VSPVideoFilterIppTest, BuffersGrowWithTheConfiguration) {
  VSPVideoFilterIpp filter;
  tVideoConfig small = MakeVideoConfig(32, 24, 16, 12, 16, 2.0f);
  filter.SetConfig(&small);
  {
    const std::vector<uint8_t> src = MakePacked(16, 32, 24, {{0, 255, 0}});
    I420Picture out(16, 12);
    filter.Process(16, src.data(), out.planes);
    EXPECT_EQ(out.Y(15, 11), 145);
  }
  tVideoConfig large =
      MakeVideoConfig(640, 480, 320, 240, 16, 2.0f, kVideoConfigRelease | kVideoConfigCreate);
  filter.OnVideoConfig(&large);
  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> src = MakePacked(bits, 640, 480, {{0, 0, 255}});
    I420Picture out(320, 240);
    filter.Process(bits, src.data(), out.planes);
    EXPECT_EQ(out.Y(319, 239), 41);
    EXPECT_EQ(out.Cb(159, 119), 240);
    EXPECT_TRUE(out.GuardIntact());
  }
  // Sizes beyond any display are refused; the filter keeps what it had.
  tVideoConfig huge = MakeVideoConfig(1u << 20, 1u << 20, 1u << 19, 1u << 19, 32, 2.0f,
                                      kVideoConfigRelease | kVideoConfigCreate);
  filter.OnVideoConfig(&huge);
  const std::vector<uint8_t> src = MakePacked(32, 640, 480, {{255, 255, 255}});
  I420Picture out(320, 240);
  filter.Process(32, src.data(), out.planes);
  EXPECT_EQ(out.Y(319, 239), 235);
}

TEST(VSPVideoFilterIppTest, FactoryMakesTheThreeVariantsByName) {
  struct Case {
    const char* name;
    bool nv12;
    bool pitch;
  };
  for (const Case& c :
       {Case{"VSP_Filter_IPP", false, false}, Case{"VSP_Filter_IPPNV12", true, false},
        Case{"VSP_Filter_IPPPitch", false, true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VSPipelineStage> stage(VSStageFactory::CreateStage(c.name));
    auto* filter = dynamic_cast<VSPVideoFilterIpp*>(stage.get());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(dynamic_cast<VSPVideoFilterIppNV12*>(stage.get()) != nullptr, c.nv12);
    EXPECT_EQ(dynamic_cast<VSPVideoFilterIppPitch*>(stage.get()) != nullptr, c.pitch);
    int planes = 0;
    EXPECT_EQ(filter->SetOutputBuffer(&planes), 0);
  }
  EXPECT_EQ(VSStageFactory::CreateStage("VSP_Filter_IPP "), nullptr);
  EXPECT_EQ(VSStageFactory::CreateStage("vsp_filter_ipp"), nullptr);
}

}  // namespace
