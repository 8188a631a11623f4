// The camera's frame path per frame, ours beside libswscale's direct road, in one
// run (a plain program that prints its table).
//
// Ours, as a camera frame travels: CameraFrameConverter to BGRA 640 × 480 (on the
// capture thread, for a YUYV 640 × 480 frame and an MJPEG 1280 × 720 one), the
// reader's arrival (the frame into a slot) and capture (the slot into a frame
// buffer), and the H.264 filter's VSConvertPackedToI420 (BGRA to I420). Beside it,
// in the same rounds, libswscale's direct road from the camera's frame to I420 640
// × 480 (for MJPEG: libavcodec's decode, then that scale), what a path without the
// BGRA picture would cost.
//
// Each round times one frame of every step, the two roads alternating which goes
// first; start-up (contexts, decoders, buffers) is left out by warm-up rounds.
// Times are the thread's CPU time (every step runs on the calling thread), so the
// preemption of a loaded machine stays out of them.
// Both roads' I420 pictures are compared (mean absolute difference per plane; the
// program fails above kMaxMeanDifference). Printed: min, median and max per step,
// the ratio ours / direct per round (min, median, max), and what converting every
// frame on arrival costs per second at the camera's 30 fps against converting only
// the frames the 10 fps capture takes.
//
// Run it from a Release tree; `taskset -c 0,1` pins it to two cores.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "base/Logging.h"
#include "features/MacCamVideoFrameReader.h"
#include "media/MacVideoFrameBuffer.h"
#include "media/VSColorConvert.h"
#include "platform/CameraFrameConverter.h"
#include "support/platform/CameraJpeg.h"
#include "support/platform/FakeCameraDevices.h"
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;
using qvbench::ThreadCpuMs;


constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kJpegWidth = 1280;
constexpr int kJpegHeight = 720;
constexpr int kWarmUpRounds = 20;
constexpr int kRounds = 300;
constexpr double kCameraFps = 30;
constexpr double kCaptureFps = 10;
// The most the two roads' planes may differ on average (8-bit levels).
constexpr double kMaxMeanDifference = 3.0;

void PrintRow(const char* what, const std::vector<double>& ms) {
  const Spread s = SpreadOf(ms);
  std::printf("  %-44s %8.3f %8.3f %8.3f\n", what, s.min, s.median, s.max);
}

// An I420 picture of kWidth × kHeight.
struct I420 {
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>(kWidth * kHeight / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>(kWidth * kHeight / 4);
  VSI420Planes Planes() { return {y.data(), u.data(), v.data(), kWidth, kWidth / 2}; }
};

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

// A scene with colour and detail, all of it within the RGB gamut (so both roads
// can agree): red across, green down and a checker of 16-pixel squares in blue,
// as YUYV (BT.601 limited range) of |width| × |height|.
std::vector<uint8_t> SceneYuyv(int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2);
  auto level = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      double luma[2];
      double cb = 0;
      double cr = 0;
      for (int i = 0; i < 2; ++i) {
        const double r = (x + i) * 255.0 / width;
        const double g = y * 255.0 / height;
        const double b = ((x + i) / 16 + y / 16) % 2 == 0 ? 200.0 : 60.0;
        luma[i] = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
        cb += (128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255) / 2;
        cr += (128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255) / 2;
      }
      uint8_t* p = out.data() + (static_cast<size_t>(y) * width + x) * 2;
      p[0] = level(luma[0]);
      p[1] = level(cb);
      p[2] = level(luma[1]);
      p[3] = level(cr);
    }
  }
  return out;
}

// libswscale's direct road: the camera's frame straight to I420 640 × 480.
class DirectRoad {
 public:
  ~DirectRoad() {
    sws_freeContext(scaler_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
  }

  bool Yuyv(const std::vector<uint8_t>& frame, int width, int height, I420* out) {
    const uint8_t* const planes[1] = {frame.data()};
    const int strides[1] = {width * 2};
    return Scale(AV_PIX_FMT_YUYV422, false, planes, strides, width, height, out);
  }

  bool Jpeg(const std::vector<uint8_t>& frame, I420* out) {
    if (decoder_ == nullptr) {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      decoder_ = avcodec_alloc_context3(codec);
      packet_ = av_packet_alloc();
      picture_ = av_frame_alloc();
      decoder_->thread_count = 1;
      if (avcodec_open2(decoder_, codec, nullptr) < 0) return false;
    }
    if (av_new_packet(packet_, static_cast<int>(frame.size())) < 0) return false;
    std::memcpy(packet_->data, frame.data(), frame.size());
    int result = avcodec_send_packet(decoder_, packet_);
    av_packet_unref(packet_);
    if (result >= 0) result = avcodec_receive_frame(decoder_, picture_);
    if (result < 0) return false;
    // The JPEG's yuvj422p as yuv422p with full range.
    const bool ok = Scale(AV_PIX_FMT_YUV422P, true, picture_->data, picture_->linesize,
                          picture_->width, picture_->height, out);
    av_frame_unref(picture_);
    return ok;
  }

 private:
  bool Scale(AVPixelFormat format, bool fullRange, const uint8_t* const planes[],
             const int strides[], int width, int height, I420* out) {
    if (scaler_ == nullptr || format != format_ || width != width_) {
      sws_freeContext(scaler_);
      scaler_ = sws_getContext(width, height, format, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (scaler_ == nullptr) return false;
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
      sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 0, 0,
                               1 << 16, 1 << 16);
      format_ = format;
      width_ = width;
    }
    uint8_t* const dst[3] = {out->y.data(), out->u.data(), out->v.data()};
    const int dstStrides[3] = {kWidth, kWidth / 2, kWidth / 2};
    return sws_scale(scaler_, planes, strides, 0, height, dst, dstStrides) == kHeight;
  }

  SwsContext* scaler_ = nullptr;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* picture_ = nullptr;
};

// Our road for one kind of frame, its steps timed apart.
struct OurTimes {
  std::vector<double> convert;
  std::vector<double> arrival;
  std::vector<double> capture;
  std::vector<double> toI420;
  std::vector<double> total;
};

struct RoadResult {
  OurTimes ours;
  std::vector<double> direct;
  std::vector<double> ratio;
  double difference[3] = {};
};

// Runs |rounds| rounds of both roads on |frame|; false when a step failed.
bool RunRoads(CameraPixelFormat format, const std::vector<uint8_t>& frame, int width,
              int height, RoadResult* result) {
  // The reader over a fake camera whose frames are our converted picture.
  std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
  auto cameras = std::make_shared<qvtest::FakeCameraDevices>();
  cameras->Add("Bench");
  cameras->SetPainter([&bgra](uint32_t, uint8_t* out, int32_t, int32_t) {
    std::memcpy(out, bgra.data(), bgra.size());
  });
  MacCamVideoFrameReader reader(cameras);
  if (!reader.init()) return false;
  reader.Start();
  MacVideoFrameBuffer buffer;
  if (!buffer.Create(kWidth, kHeight, kWidth, kHeight)) return false;
  const QVSRect rect{0, 0, kWidth, kHeight};
  CameraFrameConverter converter;
  DirectRoad direct;
  I420 ours;
  I420 theirs;

  for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
    const bool measured = round >= kWarmUpRounds;
    double oursMs[4] = {};
    auto runOurs = [&] {
      const double t0 = ThreadCpuMs();
      if (!converter.Convert(format, frame.data(), frame.size(), width, height, width * 2,
                             bgra.data(), kWidth, kHeight, kWidth * 4)) {
        return false;
      }
      const double t1 = ThreadCpuMs();
      // The fake's own copy of the frame is part of the arrival here, as the
      // capture thread's copy out of its converted picture.
      if (!cameras->Feed(static_cast<uint32_t>(round + 1))) return false;
      const double t2 = ThreadCpuMs();
      if (!reader.CaptureFrameToFrameBuffer(&buffer, rect, rect, rect)) return false;
      const double t3 = ThreadCpuMs();
      const MacVideoFrameBuffer::PixelBuffer pixels = buffer.GetPixelBuffer();
      VSConvertPackedToI420(VSPackedFormat::kBGRA32, pixels.data, pixels.bytesPerRow, kWidth,
                            kHeight, ours.Planes());
      const double t4 = ThreadCpuMs();
      oursMs[0] = t1 - t0;
      oursMs[1] = t2 - t1;
      oursMs[2] = t3 - t2;
      oursMs[3] = t4 - t3;
      return true;
    };
    double directMs = 0;
    auto runDirect = [&] {
      const double t0 = ThreadCpuMs();
      const bool ok = format == CameraPixelFormat::kYUYV
                          ? direct.Yuyv(frame, width, height, &theirs)
                          : direct.Jpeg(frame, &theirs);
      directMs = ThreadCpuMs() - t0;
      return ok;
    };
    const bool ok = round % 2 == 0 ? runOurs() && runDirect() : runDirect() && runOurs();
    if (!ok) {
      std::fprintf(stderr, "camera_bench: a step failed in round %d\n", round);
      return false;
    }
    if (!measured) continue;
    const double total = oursMs[0] + oursMs[1] + oursMs[2] + oursMs[3];
    result->ours.convert.push_back(oursMs[0]);
    result->ours.arrival.push_back(oursMs[1]);
    result->ours.capture.push_back(oursMs[2]);
    result->ours.toI420.push_back(oursMs[3]);
    result->ours.total.push_back(total);
    result->direct.push_back(directMs);
    result->ratio.push_back(total / directMs);
  }
  reader.Stop();
  result->difference[0] = MeanDifference(ours.y, theirs.y);
  result->difference[1] = MeanDifference(ours.u, theirs.u);
  result->difference[2] = MeanDifference(ours.v, theirs.v);
  return true;
}

bool Report(const char* title, const RoadResult& r) {
  std::printf("\n%s (%d rounds; CPU ms per frame)      min   median      max\n", title, kRounds);
  PrintRow("ours: convert to BGRA 640x480 (arrival)", r.ours.convert);
  PrintRow("ours: reader arrival (frame into a slot)", r.ours.arrival);
  PrintRow("ours: reader capture (slot into a buffer)", r.ours.capture);
  PrintRow("ours: VSConvertPackedToI420", r.ours.toI420);
  PrintRow("ours: the whole road", r.ours.total);
  PrintRow("libswscale direct to I420 640x480", r.direct);
  // Interleaved rounds; a round without a possible ratio (a zero time) is refused alone.
  std::printf("  %-44s %s\n", "ratio ours / direct (min/median/max)",
              qvbench::RatioText(r.ratio, "").c_str());
  const double convert = SpreadOf(r.ours.convert).median;
  std::printf("  converting every frame on arrival: %.1f ms CPU per second at %.0f fps; "
              "only the captured ones: %.1f ms at %.0f fps\n",
              convert * kCameraFps, kCameraFps, convert * kCaptureFps, kCaptureFps);
  std::printf("  I420 mean difference ours / direct: Y %.2f, U %.2f, V %.2f\n", r.difference[0],
              r.difference[1], r.difference[2]);
  for (double d : r.difference) {
    if (d > kMaxMeanDifference) {
      std::printf("  FAILED: the roads' pictures differ by more than %.1f\n", kMaxMeanDifference);
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  qvbench::PrintRunConditions("camera_bench");
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_ERROR);
  const std::vector<uint8_t> yuyv = SceneYuyv(kWidth, kHeight);
  const std::vector<uint8_t> jpeg = qvtest::JpegOfYuyv(SceneYuyv(kJpegWidth, kJpegHeight), kJpegWidth, kJpegHeight, 4);
  if (jpeg.empty()) {
    std::fprintf(stderr, "camera_bench: no JPEG from libavcodec\n");
    return 1;
  }
  std::printf("camera_bench: one frame of each step per round, the roads alternating; "
              "MJPEG frame %zu bytes\n",
              jpeg.size());
  RoadResult fromYuyv;
  RoadResult fromJpeg;
  if (!RunRoads(CameraPixelFormat::kYUYV, yuyv, kWidth, kHeight, &fromYuyv) ||
      !RunRoads(CameraPixelFormat::kMJPEG, jpeg, kJpegWidth, kJpegHeight, &fromJpeg)) {
    return 1;
  }
  // Both reports print, whatever the first one says.
  const bool yuyvOk = Report("YUYV 640x480", fromYuyv);
  const bool jpegOk = Report("MJPEG 1280x720", fromJpeg);
  return yuyvOk && jpegOk ? 0 : 1;
}
