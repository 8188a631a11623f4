// The MJPEG still-image codec: the encoder's pictures are decoded by libavcodec and
// checked against the JFIF values of the source colours; the decoder turns them
// back into each packed format, scales other sizes into the caller's, and reads no
// byte past the length it is given (buffers allocated at exactly that length, so
// AddressSanitizer sees any over-read); the encoder reads no byte past a picture
// that ends at an unreadable page.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/FacilityRegistry.h"
#include "media/QVImageDecoder.h"
#include "media/QVImageEncoder.h"
#include "media/QVMJPEGDecoder.h"
#include "media/QVMJPEGEncoder.h"
#include "media/VSMJPEGCodec.h"
#include "support/kit/LogCapture.h"
#include "support/media/GuardedFrame.h"
#include "support/media/JpegPictureDecoder.h"
#include "support/media/QuadrantPicture.h"

namespace {

using qvtest::DecodedJpeg;
using qvtest::ExpectJpegQuadrants;
using qvtest::kPackedLayouts;
using qvtest::PackedLayout;

// A decoded picture converted back to RGB keeps a flat block within this much.
constexpr int kRgbTolerance = 10;

// A JPEG the encoder owns until the test frees it.
struct Jpeg {
  ~Jpeg() { std::free(data); }
  std::vector<uint8_t> Bytes() const {
    const auto* p = static_cast<const uint8_t*>(data);
    return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + size);
  }
  void* data = nullptr;
  int size = 0;
};

// |bytes| in a heap block of exactly their length.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& bytes, size_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length), copy.get());
  return copy;
}

std::vector<uint8_t> EncodeQuadrants(int w, int h, int quality = 5) {
  QVMJPEGEncoder encoder;
  const std::vector<uint8_t> pixels = qvtest::QuadrantPicture(w, h, w * 4);
  Jpeg jpeg;
  EXPECT_EQ(encoder.Encode(pixels.data(), &jpeg.data, &jpeg.size, 4, w, h, quality), 0);
  return jpeg.Bytes();
}

TEST(QVMJPEGImageCodecTest, EncodesAtThePicturesSizeOrTheAskedOne) {
  QVMJPEGEncoder encoder;
  ASSERT_TRUE(encoder.Init());
  {
    const std::vector<uint8_t> pixels = qvtest::QuadrantPicture(1280, 720, 1280 * 4);
    Jpeg jpeg;
    ASSERT_EQ(encoder.Encode(pixels.data(), &jpeg.data, &jpeg.size, 4, 1280, 720, 2), 0);
    DecodedJpeg picture;
    ASSERT_TRUE(qvtest::DecodeJpeg(jpeg.Bytes(), &picture));
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 720);
    ExpectJpegQuadrants(picture);
  }
  {
    const std::vector<uint8_t> pixels = qvtest::QuadrantPicture(2560, 1440, 2560 * 4);
    Jpeg jpeg;
    ASSERT_EQ(encoder.EncodeScaled(pixels.data(), static_cast<int>(pixels.size()), 4, 2560, 1440,
                                   &jpeg.data, &jpeg.size, 640, 360, 2),
              0);
    DecodedJpeg picture;
    ASSERT_TRUE(qvtest::DecodeJpeg(jpeg.Bytes(), &picture));
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 360);
    ExpectJpegQuadrants(picture);
  }
}

// Every format code in, the same colours out; and back through the decoder into
// each format.
TEST(QVMJPEGImageCodecTest, EveryFormatKeepsItsColoursBothWays) {
  constexpr int kW = 160;
  constexpr int kH = 96;
  QVMJPEGEncoder encoder;
  QVMJPEGDecoder decoder;
  ASSERT_TRUE(decoder.Init());
  // libswscale notes at info level that packed ARGB and ABGR have no fast path.
  qvtest::QuietAvLog quiet;
  for (const PackedLayout& in : kPackedLayouts) {
    SCOPED_TRACE("format " + std::to_string(in.format));
    const std::vector<uint8_t> pixels = qvtest::QuadrantPicture(kW, kH, kW * 4, in.format);
    Jpeg jpeg;
    ASSERT_EQ(encoder.Encode(pixels.data(), &jpeg.data, &jpeg.size, in.format, kW, kH, 3), 0);
    DecodedJpeg picture;
    ASSERT_TRUE(qvtest::DecodeJpeg(jpeg.Bytes(), &picture));
    ExpectJpegQuadrants(picture);
    const std::vector<uint8_t> bytes = jpeg.Bytes();
    const auto exact = ExactCopy(bytes, bytes.size());
    for (const PackedLayout& out : kPackedLayouts) {
      SCOPED_TRACE("out format " + std::to_string(out.format));
      std::unique_ptr<uint8_t[]> back(new uint8_t[kW * kH * 4]);
      ASSERT_EQ(decoder.Decode(exact.get(), back.get(), static_cast<int>(bytes.size()), out.format,
                               kW, kH, 3),
                kW * kH * 4);
      qvtest::ExpectPixelQuadrants(back.get(), kW, kH, out.format, kRgbTolerance);
    }
  }
}

// A picture of another size than the caller's is scaled into the caller's buffer
// (allocated at exactly width × height × 4), both ways.
TEST(QVMJPEGImageCodecTest, DecoderScalesAnotherSizeIntoTheCallers) {
  const std::vector<uint8_t> bytes = EncodeQuadrants(320, 240);
  const auto exact = ExactCopy(bytes, bytes.size());
  QVMJPEGDecoder decoder;
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{640, 480}, Size{160, 120}, Size{100, 300}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[static_cast<size_t>(s.w) * s.h * 4]);
    ASSERT_EQ(decoder.Decode(exact.get(), pixels.get(), static_cast<int>(bytes.size()), 4, s.w, s.h,
                             15),
              s.w * s.h * 4);
    qvtest::ExpectPixelQuadrants(pixels.get(), s.w, s.h, 4, kRgbTolerance);
  }
  // A whole 640 × 480 BGRA picture is 1 228 800 bytes.
  std::vector<uint8_t> out(640 * 480 * 4);
  EXPECT_EQ(decoder.Decode(exact.get(), out.data(), static_cast<int>(bytes.size()), 4, 640, 480, 15),
            1228800);
}

struct BadCallCase {
  const char* name;
  int format;
  int width;
  int height;
  int quality;
  bool nullPixels;
  bool nullOutput;
  int result;
  const char* line;
};

class EncoderBadCallTest : public ::testing::TestWithParam<BadCallCase> {};

// Each failure answers its code, logs its line once and leaves the outputs alone.
TEST_P(EncoderBadCallTest, AnswersItsCodeAndLeavesTheOutputsAlone) {
  const BadCallCase& c = GetParam();
  const std::vector<uint8_t> pixels = qvtest::QuadrantPicture(64, 48, 64 * 4);
  QVMJPEGEncoder encoder;
  void* marker = reinterpret_cast<void*>(0x1);
  void* jpeg = marker;
  int size = -7;
  qvtest::LogCapture log(talk_base::LS_ERROR, true);
  qvtest::QuietAvLog quiet;
  const int result =
      encoder.Encode(c.nullPixels ? nullptr : pixels.data(), c.nullOutput ? nullptr : &jpeg,
                     c.nullOutput ? nullptr : &size, c.format, c.width, c.height, c.quality);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(log.Count(c.line), 1);
  EXPECT_EQ(jpeg, marker);
  EXPECT_EQ(size, -7);
  Jpeg scaled;
  scaled.size = -7;
  EXPECT_EQ(encoder.EncodeScaled(c.nullPixels ? nullptr : pixels.data(), 0, c.format, 64, 48,
                                 c.nullOutput ? nullptr : &scaled.data,
                                 c.nullOutput ? nullptr : &scaled.size, c.width, c.height,
                                 c.quality),
            c.result);
  EXPECT_EQ(scaled.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderBadCallTest,
    ::testing::Values(
        BadCallCase{"Format0", 0, 64, 48, 5, false, false, -4, "can not create colorspace converter!"},
        BadCallCase{"Format5", 5, 64, 48, 5, false, false, -4, "can not create colorspace converter!"},
        BadCallCase{"ZeroWidth", 4, 0, 48, 5, false, false, -2, "Create codec context failed!!!"},
        BadCallCase{"HugeHeight", 4, 64, 20000, 5, false, false, -2,
                    "Create codec context failed!!!"},
        BadCallCase{"Quality0", 4, 64, 48, 0, false, false, -2, "Create codec context failed!!!"},
        BadCallCase{"NullPixels", 4, 64, 48, 5, true, false, -5, "color space conversion failed!"},
        BadCallCase{"NullOutput", 4, 64, 48, 5, false, true, -5, "color space conversion failed!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut picture: inside its headers it answers -3; inside its scan it decodes or
// answers -3. Neither reads past the given length (the buffer ends there).
struct GuardedEncodeCase {
  const char* name;
  int format;
  int srcW, srcH, dstW, dstH;
};

void PrintTo(const GuardedEncodeCase& c, std::ostream* os) { *os << c.name; }

// The JPEG of one conversion of |pixels| (the whole picture, with room after it)
// and the encoder's own steps.
std::vector<uint8_t> ReferenceJpeg(const GuardedEncodeCase& c, const std::vector<uint8_t>& pixels,
                                   int quality, bool globalHeader) {
  std::vector<uint8_t> roomy = pixels;
  roomy.resize(pixels.size() + 256, 0);
  int result = 0;
  AVCodecContext* context = VSOpenMJPEGEncoder(c.dstW, c.dstH, quality, globalHeader, &result);
  AVFrame* picture = VSAllocJpegPicture(c.dstW, c.dstH);
  AVPacket* packet = av_packet_alloc();
  SwsContext* converter = VSCreateJpegConverter(c.srcW, c.srcH, VSPixelFormatOfCode(c.format),
                                                false, c.dstW, c.dstH, AV_PIX_FMT_YUV420P, true);
  std::vector<uint8_t> jpeg;
  if (context != nullptr && picture != nullptr && packet != nullptr && converter != nullptr) {
    const uint8_t* const source[1] = {roomy.data()};
    const int steps[1] = {c.srcW * 4};
    if (sws_scale(converter, source, steps, 0, c.srcH, picture->data, picture->linesize) > 0 &&
        VSEncodeJpegPicture(context, picture, packet, "reference") == 0) {
      jpeg.assign(packet->data, packet->data + packet->size);
    }
  }
  sws_freeContext(converter);
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&context);
  return jpeg;
}

class EncoderGuardTest : public ::testing::TestWithParam<GuardedEncodeCase> {};

// A picture that ends at an unreadable page (a screen snapshot of whole pages)
// encodes without a read past it, to the JPEG of one conversion of the same pixels.
TEST_P(EncoderGuardTest, ReadsNothingPastAPictureEndingAtAnUnreadablePage) {
  const GuardedEncodeCase& c = GetParam();
  constexpr int kQuality = 5;
  std::vector<uint8_t> pixels(static_cast<size_t>(c.srcW) * 4 * c.srcH);
  uint32_t seed = 0x9E3779B9u;
  for (uint8_t& b : pixels) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  qvtest::GuardedFrame guarded(pixels.size());
  ASSERT_NE(guarded.data(), nullptr);
  std::memcpy(guarded.data(), pixels.data(), pixels.size());
  const bool scaled = c.srcW != c.dstW || c.srcH != c.dstH;
  const std::vector<uint8_t> expected = ReferenceJpeg(c, pixels, kQuality, scaled);
  ASSERT_FALSE(expected.empty());

  QVMJPEGEncoder encoder;
  Jpeg jpeg;
  if (scaled) {
    ASSERT_EQ(encoder.EncodeScaled(guarded.data(), static_cast<int>(pixels.size()), c.format,
                                   c.srcW, c.srcH, &jpeg.data, &jpeg.size, c.dstW, c.dstH,
                                   kQuality),
              0);
  } else {
    ASSERT_EQ(encoder.Encode(guarded.data(), &jpeg.data, &jpeg.size, c.format, c.srcW, c.srcH,
                             kQuality),
              0);
  }
  EXPECT_TRUE(jpeg.Bytes() == expected);
}

// Row ends off and on the vector widths, rows narrower than a vector, scaled and
// not, BGRA (4) and RGBA (2).
INSTANTIATE_TEST_SUITE_P(
    GuardPage, EncoderGuardTest,
    ::testing::Values(GuardedEncodeCase{"Bgra99x20", 4, 99, 20, 99, 20},
                      GuardedEncodeCase{"Bgra33x16", 4, 33, 16, 33, 16},
                      GuardedEncodeCase{"Bgra96x16", 4, 96, 16, 96, 16},
                      GuardedEncodeCase{"Bgra6x8", 4, 6, 8, 6, 8},
                      GuardedEncodeCase{"Rgba99x20", 2, 99, 20, 99, 20},
                      GuardedEncodeCase{"Bgra99x75To66x50", 4, 99, 75, 66, 50},
                      GuardedEncodeCase{"Bgra6x8To4x4", 4, 6, 8, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QVMJPEGImageCodecTest, DecoderReadsOnlyTheGivenLength) {
  const std::vector<uint8_t> bytes = EncodeQuadrants(320, 240);
  // The start of scan marker: the headers end there.
  size_t sos = 0;
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  }
  ASSERT_GT(sos, 0u);
  QVMJPEGDecoder decoder;
  std::vector<uint8_t> pixels(320 * 240 * 4);
  qvtest::LogCapture log(talk_base::LS_ERROR, true);
  qvtest::QuietAvLog quiet;
  for (const size_t length : {size_t{1}, size_t{2}, size_t{20}, sos / 2, sos, sos + 4}) {
    SCOPED_TRACE("header cut at " + std::to_string(length));
    const auto exact = ExactCopy(bytes, length);
    EXPECT_EQ(decoder.Decode(exact.get(), pixels.data(), static_cast<int>(length), 4, 320, 240, 15),
              -3);
  }
  for (const size_t length : {sos + 40, (sos + bytes.size()) / 2, bytes.size() - 2}) {
    SCOPED_TRACE("scan cut at " + std::to_string(length));
    const auto exact = ExactCopy(bytes, length);
    const int result =
        decoder.Decode(exact.get(), pixels.data(), static_cast<int>(length), 4, 320, 240, 15);
    EXPECT_TRUE(result == 320 * 240 * 4 || result == -3) << result;
  }
  // Nothing to decode at all.
  const uint8_t noise[] = {0x00, 0x11, 0x22, 0x33};
  EXPECT_EQ(decoder.Decode(noise, pixels.data(), 4, 4, 320, 240, 15), -3);
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), 0, 4, 320, 240, 15), -3);
  EXPECT_EQ(decoder.Decode(nullptr, pixels.data(), 10, 4, 320, 240, 15), -3);
}

// A header that names a picture larger than the codec takes is refused before
// anything is allocated for it.
TEST(QVMJPEGImageCodecTest, DecoderRefusesAPictureTooLargeToTake) {
  std::vector<uint8_t> bytes = EncodeQuadrants(64, 48);
  size_t sof = 0;
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  }
  ASSERT_GT(sof, 0u);
  // SOF0: marker, length (2), precision (1), height (2), width (2), big-endian.
  for (const size_t at : {sof + 5, sof + 7}) {
    bytes[at] = 0x7F;
    bytes[at + 1] = 0xFF;
  }
  QVMJPEGDecoder decoder;
  std::vector<uint8_t> pixels(64 * 48 * 4);
  qvtest::LogCapture log(talk_base::LS_ERROR, true);
  qvtest::QuietAvLog quiet;
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), static_cast<int>(bytes.size()), 4, 64, 48,
                           15),
            -3);
  EXPECT_EQ(log.Count("decode failed!"), 1);
}

// A grey JPEG of any size the format takes, from libavcodec's encoder itself: the
// product's encoder refuses the sides its converter does not take.
std::vector<uint8_t> EncodeGreyJpegOfAnySize(int width, int height) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (context != nullptr && frame != nullptr && packet != nullptr) {
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->time_base = AVRational{1, 25};
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        std::memset(frame->data[plane], 128, static_cast<size_t>(frame->linesize[plane]) * rows);
      }
      if (avcodec_send_frame(context, frame) == 0 &&
          avcodec_receive_packet(context, packet) == 0) {
        out.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return out;
}

// Real pictures around the converter's largest side: libavcodec takes them all, the
// decoder only those it can convert. The others are refused while decoding ("decode
// failed!", -3), before a buffer of their size is allocated, never later by the
// converter.
TEST(QVMJPEGImageCodecTest, DecoderRefusesASideTheConverterDoesNotTake) {
  struct SizeCase {
    int width;
    int height;
    bool taken;
  };
  constexpr int kSide = kVSMJPEGMaxSide;
  const SizeCase cases[] = {
      {kSide, 16, true}, {kSide + 1, 16, false}, {16, kSide + 1, false}, {20000, 8, false}};
  QVMJPEGDecoder decoder;
  std::vector<uint8_t> pixels(64 * 48 * 4);
  qvtest::QuietAvLog quiet;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<uint8_t> bytes = EncodeGreyJpegOfAnySize(c.width, c.height);
    ASSERT_FALSE(bytes.empty());
    DecodedJpeg reference;
    ASSERT_TRUE(qvtest::DecodeJpeg(bytes, &reference));  // libavcodec takes it
    EXPECT_EQ(reference.width, c.width);
    qvtest::LogCapture log(talk_base::LS_ERROR, true);
    const int result = decoder.Decode(bytes.data(), pixels.data(), static_cast<int>(bytes.size()),
                                      4, 64, 48, 15);
    if (c.taken) {
      EXPECT_EQ(result, 64 * 48 * 4);
      EXPECT_TRUE(log.Lines().empty());
    } else {
      EXPECT_EQ(result, -3);
      EXPECT_EQ(log.Count("decode failed!"), 1);
      EXPECT_EQ(log.Count("can not create colorspace converter!"), 0);
    }
  }
}

TEST(QVMJPEGImageCodecTest, DecoderBadCallsAnswerTheirCodes) {
  const std::vector<uint8_t> bytes = EncodeQuadrants(64, 48);
  QVMJPEGDecoder decoder;
  std::vector<uint8_t> pixels(64 * 48 * 4, 0xAB);
  qvtest::LogCapture log(talk_base::LS_ERROR, true);
  const int length = static_cast<int>(bytes.size());
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), length, 0, 64, 48, 15), -4);
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), length, 5, 64, 48, 15), -4);
  EXPECT_EQ(log.Count("can not create colorspace converter!"), 2);
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), length, 4, 0, 48, 15), -2);
  EXPECT_EQ(decoder.Decode(bytes.data(), pixels.data(), length, 4, 64, 20000, 15), -2);
  EXPECT_EQ(log.Count("Create codec context failed!!!"), 2);
  EXPECT_EQ(decoder.Decode(bytes.data(), nullptr, length, 4, 64, 48, 15), -5);
  EXPECT_EQ(log.Count("color space conversion failed!"), 1);
  // None of them wrote into the caller's buffer.
  for (const uint8_t b : pixels) ASSERT_EQ(b, 0xAB);
}

TEST(QVMJPEGImageCodecTest, FactoriesMakeTheCodecsByName) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  auto* encoder = static_cast<QVImageEncoder*>(registry->CreateFacility(kQVMJPEGEncoderName));
  ASSERT_NE(encoder, nullptr);
  EXPECT_NE(dynamic_cast<QVMJPEGEncoder*>(encoder), nullptr);
  delete encoder;
  auto* decoder = static_cast<QVImageDecoder*>(registry->CreateFacility(kQVMJPEGDecoderName));
  ASSERT_NE(decoder, nullptr);
  EXPECT_NE(dynamic_cast<QVMJPEGDecoder*>(decoder), nullptr);
  delete decoder;
  EXPECT_EQ(registry->CreateFacility("QV_Image_MJPEG_encoder"), nullptr);
}

}  // namespace
