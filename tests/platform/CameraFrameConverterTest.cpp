// The camera frame converter: YUYV (BT.601 limited range) to BGRA at the same size
// and scaled, the same picture as a libavcodec JPEG, and frames it must drop, each
// kind logged once per converter.
#include "platform/CameraFrameConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/CameraDevices.h"
#include "support/platform/CameraJpeg.h"
#include "support/platform/LogCounter.h"

namespace {

struct Yuv {
  uint8_t y;
  uint8_t u;
  uint8_t v;
};

struct Bgra {
  int b;
  int g;
  int r;
  int a;
};

// (Y, U, Y, V) of a red and a green, and the BGRA that BT.601 limited range gives.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Bgra kRedBgra{0, 0, 254, 255};
constexpr Bgra kGreenBgra{1, 255, 0, 255};

// A YUYV picture: the left half |left|, the right half |right| (width even).
std::vector<uint8_t> YuyvHalves(int width, int height, Yuv left, Yuv right) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      const Yuv c = x < width / 2 ? left : right;
      uint8_t* p = out.data() + (static_cast<size_t>(y) * width + x) * 2;
      p[0] = c.y;
      p[1] = c.u;
      p[2] = c.y;
      p[3] = c.v;
    }
  }
  return out;
}

// Every pixel of the |width| × |height| area at (x, y) of a BGRA picture lies
// within |tolerance| of |expected|.
::testing::AssertionResult AreaIs(const std::vector<uint8_t>& bgra, int pitch, int x, int y,
                                  int width, int height, Bgra expected, int tolerance) {
  for (int j = y; j < y + height; ++j) {
    for (int i = x; i < x + width; ++i) {
      const uint8_t* p = bgra.data() + static_cast<size_t>(j) * pitch + static_cast<size_t>(i) * 4;
      if (std::abs(p[0] - expected.b) > tolerance || std::abs(p[1] - expected.g) > tolerance ||
          std::abs(p[2] - expected.r) > tolerance || std::abs(p[3] - expected.a) > tolerance) {
        return ::testing::AssertionFailure()
               << "pixel (" << i << ", " << j << ") is (" << int{p[0]} << ", " << int{p[1]}
               << ", " << int{p[2]} << ", " << int{p[3]} << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct ConvertCase {
  const char* name;
  int width;
  int height;
  bool jpeg;
  int tolerance;
};

class CameraFrameConverterTest : public ::testing::TestWithParam<ConvertCase> {};

// Red left, green right, converted into 640 × 480: each half keeps its colour away
// from the seam.
TEST_P(CameraFrameConverterTest, HalvesKeepTheirColours) {
  const ConvertCase& c = GetParam();
  const std::vector<uint8_t> yuyv = YuyvHalves(c.width, c.height, kRed, kGreen);
  std::vector<uint8_t> frame = yuyv;
  if (c.jpeg) {
    frame = qvtest::JpegOfYuyv(yuyv, c.width, c.height, 2);
    ASSERT_FALSE(frame.empty());
  }
  const int pitch = 640 * 4 + 64;
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * 480, 0x5A);
  CameraFrameConverter converter;
  ASSERT_TRUE(converter.Convert(c.jpeg ? CameraPixelFormat::kMJPEG : CameraPixelFormat::kYUYV,
                                frame.data(), frame.size(), c.width, c.height, c.width * 2,
                                out.data(), 640, 480, pitch));
  EXPECT_TRUE(AreaIs(out, pitch, 0, 0, 312, 480, kRedBgra, c.tolerance));
  EXPECT_TRUE(AreaIs(out, pitch, 328, 0, 312, 480, kGreenBgra, c.tolerance));
  // Nothing past the rows' pictures is written.
  EXPECT_EQ(out[640 * 4], 0x5A);
  EXPECT_EQ(out[static_cast<size_t>(pitch) * 480 - 1], 0x5A);
  // The converter takes the next frame as well.
  EXPECT_TRUE(converter.Convert(c.jpeg ? CameraPixelFormat::kMJPEG : CameraPixelFormat::kYUYV,
                                frame.data(), frame.size(), c.width, c.height, c.width * 2,
                                out.data(), 640, 480, pitch));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CameraFrameConverterTest,
    ::testing::Values(ConvertCase{"YuyvSameSize", 640, 480, false, 3},
                      ConvertCase{"YuyvScaled", 1280, 720, false, 3},
                      ConvertCase{"JpegSameSize", 640, 480, true, 6},
                      ConvertCase{"JpegScaled", 1280, 720, true, 6}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

struct DropCase {
  const char* name;
  CameraPixelFormat format;
  std::vector<uint8_t> frame;
  int bytesPerLine;
  int width = 640;
  int height = 480;
};

class CameraFrameDropTest : public ::testing::TestWithParam<DropCase> {};

// A frame that cannot be converted is dropped: false, the destination untouched,
// one log line for however many such frames.
TEST_P(CameraFrameDropTest, IsDroppedAndLoggedOnce) {
  const DropCase& c = GetParam();
  qvtest::LogCounter dropped("frame dropped");
  const int saved = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  CameraFrameConverter converter;
  std::vector<uint8_t> out(640 * 480 * 4, 0x5A);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(converter.Convert(c.format, c.frame.data(), c.frame.size(), c.width, c.height,
                                   c.bytesPerLine, out.data(), 640, 480, 640 * 4));
  }
  av_log_set_level(saved);
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_EQ(out.front(), 0x5A);
  EXPECT_EQ(out.back(), 0x5A);
}

std::vector<uint8_t> GarbageJpeg() {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  // A start-of-image marker, then noise.
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CameraFrameDropTest,
    ::testing::Values(
        // One row short.
        DropCase{"ShortYuyv", CameraPixelFormat::kYUYV,
                 std::vector<uint8_t>(640 * 2 * 479, 0x80), 640 * 2},
        // Rows narrower than the width.
        DropCase{"NarrowYuyvRows", CameraPixelFormat::kYUYV,
                 std::vector<uint8_t>(640 * 2 * 480, 0x80), 640},
        // Whole rows, but wider than any camera's picture.
        DropCase{"OversizedYuyv", CameraPixelFormat::kYUYV,
                 std::vector<uint8_t>((kCameraMaxSide + 1) * 2 * 2, 0x80),
                 (kCameraMaxSide + 1) * 2, kCameraMaxSide + 1, 2},
        DropCase{"EmptyJpeg", CameraPixelFormat::kMJPEG, std::vector<uint8_t>(), 0},
        DropCase{"GarbageJpeg", CameraPixelFormat::kMJPEG, GarbageJpeg(), 0}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

}  // namespace
