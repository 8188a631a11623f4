// Conversion and encoding of 1080p desktop frames, ours beside the usual tools, in
// one run (a plain program that prints its table).
//
// Conversion (BGRA to I420): ours (the path the CPU gets, and each slower path for
// reference) beside libyuv's ARGBToI420, libswscale and a memcpy of the BGRA
// frame; the filter's 1080p to 720p resize and conversion beside libswscale's
// bilinear scale to I420. Each round runs every step once, in an order that turns
// per round, and each step reads a frame and writes a picture of a ring larger than
// the caches, so nothing comes warm from the step before. Times are the thread's
// CPU time; the ratio ours / libyuv is taken per round. Ours must equal the scalar
// code byte for byte, libyuv and libswscale must agree with it within a small mean
// difference (their fixed point differs), the memcpy must copy: else exit 1.
//
// Encoding: our bridge (QVx264Bridge.so, the stage's settings: ultrafast,
// zerolatency, CRF 27, one thread) beside libavcodec's libx264 with the same
// settings, on the same I420 frames of two desktop-like contents: a text page
// scrolling 6 rows a frame, and the page standing still with a clock in its title
// bar that ticks once a second at 35 fps. Both encoders take a frame in turn (the
// order turning per frame); both streams are decoded, and every picture must come
// out; printed: CPU per frame (the first, IDR picture left out), bytes per frame,
// the luma PSNR of the decoded pictures, and whether the two streams are the same
// bytes.
//
// Start-up (contexts, encoders, the frames themselves) stays out of the times.
// Run it from a Release tree; `taskset -c 6,7` pins it to two cores.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert.h>

#include "base/Logging.h"
#include "media/QVx264BridgeLibrary.h"
#include "media/VSColorConvert.h"
#include "media/VSPVideoFilterIpp.h"
#include "support/media/H264SliceDecoder.h"
#include "support/media/VideoConfigs.h"
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;
using qvbench::ThreadCpuMs;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kScaledWidth = 1280;
constexpr int kScaledHeight = 720;
// Frames in the conversion ring: 12 × (8.3 MB in, 3.1 MB out) is above any cache.
constexpr int kRing = 12;
constexpr int kWarmUpRounds = 5;
constexpr int kRounds = 100;
constexpr int kEncodeFrames = 140;
constexpr int kFramesPerSecond = 35;
constexpr float kRfConstant = 27.0f;
// Most the other converters may differ from ours on average, in 8-bit levels.
constexpr double kMaxMeanDifference = 1.5;

void PrintSpread(const char* what, const std::vector<double>& values, const char* unit) {
  const Spread s = SpreadOf(values);
  std::printf("  %-44s %9.3f %9.3f %9.3f %s\n", what, s.min, s.median, s.max, unit);
}

struct I420 {
  I420(int w, int h)
      : width(w),
        height(h),
        data(static_cast<size_t>(w) * h + 2 * (static_cast<size_t>(w / 2) * (h / 2))) {}
  uint8_t* Y() { return data.data(); }
  uint8_t* Cb() { return data.data() + static_cast<size_t>(width) * height; }
  uint8_t* Cr() { return Cb() + static_cast<size_t>(width / 2) * (height / 2); }
  VSI420Planes Planes() {
    VSI420Planes p;
    p.y = Y();
    p.cb = Cb();
    p.cr = Cr();
    p.yStep = width;
    p.cStep = width / 2;
    return p;
  }
  int width;
  int height;
  std::vector<uint8_t> data;
};

// ---- desktop-like content ----

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

constexpr int kTitleBar = 40;
constexpr int kLineHeight = 24;
constexpr int kGlyphWidth = 10;
constexpr int kMargin = 60;

void Fill(uint8_t* p, uint8_t b, uint8_t g, uint8_t r) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 255;
}

// A page of text lines (glyphs of 8 × 14 pseudo-random strokes, words and lines of
// varying length) under a title bar, its rows |scroll| pixels down the document; a
// scroll bar on the right follows the scroll.
void DrawPage(std::vector<uint8_t>* bgra, int scroll) {
  bgra->resize(static_cast<size_t>(kWidth) * kHeight * 4);
  const int textRight = kWidth - 80;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = bgra->data() + static_cast<size_t>(y) * kWidth * 4;
    if (y < kTitleBar) {
      for (int x = 0; x < kWidth; ++x) Fill(row + 4 * x, 0x50, 0x40, 0x38);
      continue;
    }
    const int docY = y - kTitleBar + scroll;
    const int line = docY / kLineHeight;
    const int inLine = docY % kLineHeight - 5;
    const uint64_t lineHash = Mix(static_cast<uint64_t>(line) + 1);
    const int lineGlyphs = line % 7 == 6 ? 0 : 40 + static_cast<int>(lineHash % 120);
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = row + 4 * x;
      if (x >= kWidth - 16) {
        const int thumb = kTitleBar + (scroll / 8) % (kHeight - kTitleBar - 120);
        const bool onThumb = y >= thumb && y < thumb + 120;
        Fill(p, onThumb ? 0x90 : 0xE0, onThumb ? 0x90 : 0xE0, onThumb ? 0x90 : 0xE0);
        continue;
      }
      bool ink = false;
      if (inLine >= 0 && inLine < 14 && x >= kMargin && x < textRight) {
        const int glyph = (x - kMargin) / kGlyphWidth;
        const int gx = (x - kMargin) % kGlyphWidth;
        if (glyph < lineGlyphs && gx < 8) {
          const uint64_t glyphHash =
              Mix(lineHash ^ static_cast<uint64_t>(glyph) * 0x9E3779B97F4A7C15ULL);
          const bool space = glyphHash % 6 == 0;
          // Strokes: 7 rows × 8 columns of a word per half glyph, and one stem.
          const uint64_t strokes = Mix(glyphHash + static_cast<uint64_t>(inLine / 7));
          const int bit = (inLine % 7) * 8 + gx;
          ink = !space && (((strokes >> bit) & 1) != 0 || gx == static_cast<int>(glyphHash % 7));
        }
      }
      if (ink) {
        Fill(p, 0x20, 0x20, 0x20);
      } else {
        Fill(p, 0xFA, 0xFA, 0xFA);
      }
    }
  }
}

// Seven-segment digits of the clock HH:MM:SS in the title bar's right end.
void DrawClock(std::vector<uint8_t>* bgra, int seconds) {
  const int h = 10 + seconds / 3600;
  const int m = (seconds / 60) % 60;
  const int s = seconds % 60;
  const int digits[8] = {h / 10, h % 10, -1, m / 10, m % 10, -1, s / 10, s % 10};
  // Segments a-g per digit.
  static const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  const int left = kWidth - 240;
  const int top = 6;
  for (int i = 0; i < 8; ++i) {
    const int x0 = left + i * 24;
    auto bar = [&](int x, int y, int w, int hh) {
      for (int yy = y; yy < y + hh; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          Fill(bgra->data() + (static_cast<size_t>(yy) * kWidth + xx) * 4, 0x60, 0xF0, 0x80);
        }
      }
    };
    if (digits[i] < 0) {
      bar(x0 + 8, top + 8, 3, 3);
      bar(x0 + 8, top + 20, 3, 3);
      continue;
    }
    const uint8_t seg = kSegments[digits[i]];
    if (seg & 0x01) bar(x0 + 3, top, 12, 3);
    if (seg & 0x02) bar(x0 + 15, top + 2, 3, 12);
    if (seg & 0x04) bar(x0 + 15, top + 15, 3, 12);
    if (seg & 0x08) bar(x0 + 3, top + 26, 12, 3);
    if (seg & 0x10) bar(x0, top + 15, 3, 12);
    if (seg & 0x20) bar(x0, top + 2, 3, 12);
    if (seg & 0x40) bar(x0 + 3, top + 13, 12, 3);
  }
}

// ---- conversion ----

double MeanDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
  return n == 0 ? 0 : static_cast<double>(sum) / static_cast<double>(n);
}

struct Step {
  std::string name;
  // Runs on ring slot |slot|.
  std::function<void(int slot)> run;
  std::vector<double> ms;
};

bool RunConversion() {
  std::vector<std::vector<uint8_t>> frames(kRing);
  for (int i = 0; i < kRing; ++i) DrawPage(&frames[i], 90 * i);
  std::vector<I420> pictures(kRing, I420(kWidth, kHeight));
  std::vector<I420> scaled(kRing, I420(kScaledWidth, kScaledHeight));
  std::vector<std::vector<uint8_t>> copies(kRing, std::vector<uint8_t>(frames[0].size()));

  SwsContext* toI420 = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                      AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  SwsContext* scaleToI420 =
      sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kScaledWidth, kScaledHeight,
                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (toI420 == nullptr || scaleToI420 == nullptr) {
    std::fprintf(stderr, "libswscale has no context\n");
    return false;
  }
  VSPVideoFilterIpp filter;
  tVideoConfig config =
      qvtest::MakeVideoConfig(kWidth, kHeight, kScaledWidth, kScaledHeight, 32, 1.5f);
  filter.SetConfig(&config);

  auto swscale = [](SwsContext* context, const uint8_t* bgra, I420* out) {
    const uint8_t* const src[1] = {bgra};
    const int srcStride[1] = {kWidth * 4};
    uint8_t* const dst[3] = {out->Y(), out->Cb(), out->Cr()};
    const int dstStride[3] = {out->width, out->width / 2, out->width / 2};
    sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride);
  };
  const VSConvertPath best = VSConvertActivePath();
  std::vector<Step> steps;
  steps.push_back({std::string("ours (") + VSConvertPathName(best) + ")",
                   [&](int i) {
                     VSConvertPackedToI420(VSPackedFormat::kBGRA32, frames[i].data(), kWidth * 4,
                                           kWidth, kHeight, pictures[i].Planes());
                   },
                   {}});
  steps.push_back({"libyuv ARGBToI420",
                   [&](int i) {
                     I420& p = pictures[i];
                     libyuv::ARGBToI420(frames[i].data(), kWidth * 4, p.Y(), kWidth, p.Cb(),
                                        kWidth / 2, p.Cr(), kWidth / 2, kWidth, kHeight);
                   },
                   {}});
  steps.push_back({"libswscale BGRA to YUV420P",
                   [&](int i) { swscale(toI420, frames[i].data(), &pictures[i]); },
                   {}});
  steps.push_back(
      {"memcpy of the BGRA frame",
       [&](int i) { std::memcpy(copies[i].data(), frames[i].data(), frames[i].size()); },
       {}});
  for (int path = static_cast<int>(best) - 1; path >= 0; --path) {
    const auto slower = static_cast<VSConvertPath>(path);
    steps.push_back({std::string("ours (") + VSConvertPathName(slower) + ")",
                     [&, slower](int i) {
                       VSConvertPackedToI420(slower, VSPackedFormat::kBGRA32, frames[i].data(),
                                             kWidth * 4, kWidth, kHeight, pictures[i].Planes());
                     },
                     {}});
  }
  const size_t scaledSteps = steps.size();
  steps.push_back({"ours: filter resize 1.5 + convert",
                   [&](int i) {
                     uint8_t* planes[3] = {scaled[i].Y(), scaled[i].Cb(), scaled[i].Cr()};
                     filter.Process(32, frames[i].data(), planes);
                   },
                   {}});
  steps.push_back({"libswscale bilinear to 1280x720 YUV420P",
                   [&](int i) { swscale(scaleToI420, frames[i].data(), &scaled[i]); },
                   {}});

  // Every output checked once, before timing.
  std::vector<I420> reference(kRing, I420(kWidth, kHeight));
  for (int i = 0; i < kRing; ++i) {
    VSConvertPackedToI420(VSConvertPath::kScalar, VSPackedFormat::kBGRA32, frames[i].data(),
                          kWidth * 4, kWidth, kHeight, reference[i].Planes());
  }
  bool ok = true;
  for (size_t s = 0; s < scaledSteps; ++s) {
    const int slot = static_cast<int>(s) % kRing;
    steps[s].run(slot);
    if (steps[s].name == "memcpy of the BGRA frame") {
      if (copies[slot] != frames[slot]) ok = false;
      continue;
    }
    const double diff = MeanDifference(pictures[slot].data.data(), reference[slot].data.data(),
                                       reference[slot].data.size());
    const bool ours = steps[s].name.rfind("ours", 0) == 0;
    std::printf("  check: %-40s mean |difference| to ours (scalar) %.4f\n", steps[s].name.c_str(),
                diff);
    if (ours ? pictures[slot].data != reference[slot].data : diff > kMaxMeanDifference) ok = false;
  }
  {
    steps[scaledSteps].run(0);
    const std::vector<uint8_t> filtered = scaled[0].data;
    steps[scaledSteps + 1].run(0);
    const double diff = MeanDifference(filtered.data(), scaled[0].data.data(), filtered.size());
    std::printf("  check: 720p ours vs libswscale mean |difference| %.4f\n", diff);
    if (diff > 2 * kMaxMeanDifference) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "conversion outputs disagree\n");
    return false;
  }

  std::vector<double> ratio;
  std::vector<double> scaledRatio;
  int slot = 0;
  for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
    double oursMs = 0;
    double libyuvMs = 0;
    double oursScaledMs = 0;
    double swsScaledMs = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
      const size_t s = (k + static_cast<size_t>(round)) % steps.size();
      slot = (slot + 1) % kRing;
      const double start = ThreadCpuMs();
      steps[s].run(slot);
      const double ms = ThreadCpuMs() - start;
      if (round < kWarmUpRounds) continue;
      steps[s].ms.push_back(ms);
      if (s == 0) oursMs = ms;
      if (s == 1) libyuvMs = ms;
      if (s == scaledSteps) oursScaledMs = ms;
      if (s == scaledSteps + 1) swsScaledMs = ms;
    }
    if (round >= kWarmUpRounds) {
      ratio.push_back(libyuvMs > 0 ? oursMs / libyuvMs : 0);
      scaledRatio.push_back(swsScaledMs > 0 ? oursScaledMs / swsScaledMs : 0);
    }
  }
  sws_freeContext(toI420);
  sws_freeContext(scaleToI420);

  std::printf(
      "\nBGRA 1920x1080 to I420, %d rounds, thread CPU per frame   min    median       max\n",
      kRounds);
  for (const Step& step : steps) PrintSpread(step.name.c_str(), step.ms, "ms");
  std::printf("  %-44s %s x\n", "ratio ours / libyuv (per round)",
              qvbench::RatioText(ratio, "", 3).c_str());
  std::printf("  %-44s %s x\n", "ratio ours / libswscale 720p (per round)",
              qvbench::RatioText(scaledRatio, "", 3).c_str());
  return true;
}

// ---- encoding ----

struct Encoded {
  std::vector<std::vector<uint8_t>> units;
  std::vector<double> ms;
};

class OurEncoder {
 public:
  bool Open() {
    if (!library_.Load()) return false;
    const QVx264BridgeTable& t = library_.Table();
    QVx264BridgeParam param = {};
    param.Width = kWidth;
    param.Height = kHeight;
    param.Reserved1 = 1;
    param.RfConstant = kRfConstant;
    param.Threads = 1;
    t.Init(&param);
    handle_ = t.Alloc(kWidth, kHeight);
    return handle_ != nullptr;
  }
  ~OurEncoder() {
    if (handle_ != nullptr) library_.Table().Free(handle_);
  }
  // The bridge encodes from the plane addresses, as the stage's filter fills them.
  void Load(I420* picture) {
    const QVx264BridgeTable& t = library_.Table();
    t.SetPlaneBuffer(handle_, 0, picture->Y());
    t.SetPlaneBuffer(handle_, 1, picture->Cb());
    t.SetPlaneBuffer(handle_, 2, picture->Cr());
  }
  bool Encode(std::vector<uint8_t>* unit) {
    const QVx264BridgeTable& t = library_.Table();
    if (t.EncodeFrame(handle_) < 0) return false;
    unit->assign(handle_->Data, handle_->Data + handle_->Size);
    return true;
  }

 private:
  QVx264BridgeLibrary library_;
  QVx264BridgeHandle* handle_ = nullptr;
};

class FfmpegEncoder {
 public:
  bool Open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return false;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return false;
    context_->width = kWidth;
    context_->height = kHeight;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{1, kFramesPerSecond};
    context_->framerate = AVRational{kFramesPerSecond, 1};
    context_->thread_count = 1;
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(context_->priv_data, "crf", kRfConstant, 0);
    if (avcodec_open2(context_, codec, nullptr) < 0) return false;
    frame_->width = kWidth;
    frame_->height = kHeight;
    frame_->format = AV_PIX_FMT_YUV420P;
    return av_frame_get_buffer(frame_, 0) == 0;
  }
  ~FfmpegEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  // Copies |picture| into a frame of libavcodec's own: a frame without buffers
  // would be copied inside avcodec_send_frame, in the time.
  bool Load(I420* picture) {
    if (av_frame_make_writable(frame_) < 0) return false;
    const uint8_t* planes[3] = {picture->Y(), picture->Cb(), picture->Cr()};
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kWidth : kWidth / 2;
      const int h = p == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < h; ++y) {
        std::memcpy(frame_->data[p] + static_cast<ptrdiff_t>(y) * frame_->linesize[p],
                    planes[p] + static_cast<size_t>(y) * w, static_cast<size_t>(w));
      }
    }
    return true;
  }
  // The access unit of the loaded picture (zero latency: one in, one out).
  bool Encode(std::vector<uint8_t>* unit) {
    frame_->pts = pts_++;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    unit->clear();
    while (avcodec_receive_packet(context_, packet_) == 0) {
      unit->insert(unit->end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
    return !unit->empty();
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
};

double LumaPsnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Decodes |encoded| and compares each picture with its source luma; false when a
// picture is missing or undecodable.
bool DecodeAndCompare(const Encoded& encoded, const std::vector<std::vector<uint8_t>>& lumas,
                      double* psnr) {
  qvtest::H264SliceDecoder decoder;
  std::vector<qvtest::DecodedLuma> pictures;
  for (const auto& unit : encoded.units) {
    if (!decoder.Decode(unit, &pictures)) return false;
  }
  if (!decoder.Flush(&pictures) || pictures.size() != lumas.size()) return false;
  double sum = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].width != kWidth || pictures[i].height != kHeight) return false;
    sum += LumaPsnr(pictures[i].y, lumas[i].data(), lumas[i].size());
  }
  *psnr = sum / static_cast<double>(pictures.size());
  return true;
}

std::vector<double> BytesPerFrame(const Encoded& e) {
  std::vector<double> bytes;
  for (size_t i = 1; i < e.units.size(); ++i)
    bytes.push_back(static_cast<double>(e.units[i].size()));
  return bytes;
}

bool RunEncoding(const char* content,
                 const std::function<void(int frame, std::vector<uint8_t>*)>& draw) {
  OurEncoder ours;
  FfmpegEncoder peer;
  if (!ours.Open()) {
    std::fprintf(stderr, "the bridge did not open (is QVx264Bridge.so beside me?)\n");
    return false;
  }
  if (!peer.Open()) {
    std::fprintf(stderr, "libavcodec has no libx264 encoder\n");
    return false;
  }
  Encoded a;
  Encoded b;
  std::vector<std::vector<uint8_t>> lumas;
  std::vector<uint8_t> bgra;
  I420 picture(kWidth, kHeight);
  std::vector<double> ratio;
  for (int frame = 0; frame < kEncodeFrames; ++frame) {
    draw(frame, &bgra);
    VSConvertPackedToI420(VSPackedFormat::kBGRA32, bgra.data(), kWidth * 4, kWidth, kHeight,
                          picture.Planes());
    lumas.emplace_back(picture.Y(), picture.Y() + static_cast<size_t>(kWidth) * kHeight);
    double ms[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int which = (k + frame) % 2;
      std::vector<uint8_t> unit;
      bool encoded = false;
      if (which == 0) {
        ours.Load(&picture);
        const double start = ThreadCpuMs();
        encoded = ours.Encode(&unit);
        ms[which] = ThreadCpuMs() - start;
      } else if (peer.Load(&picture)) {
        const double start = ThreadCpuMs();
        encoded = peer.Encode(&unit);
        ms[which] = ThreadCpuMs() - start;
      }
      if (!encoded) {
        std::fprintf(stderr, "%s: %s gave no access unit for frame %d\n", content,
                     which == 0 ? "ours" : "libx264", frame);
        return false;
      }
      (which == 0 ? a : b).units.push_back(std::move(unit));
    }
    if (frame == 0) continue;  // the IDR picture
    a.ms.push_back(ms[0]);
    b.ms.push_back(ms[1]);
    ratio.push_back(ms[0] / ms[1]);
  }
  double psnrA = 0;
  double psnrB = 0;
  if (!DecodeAndCompare(a, lumas, &psnrA) || !DecodeAndCompare(b, lumas, &psnrB)) {
    std::fprintf(stderr, "%s: a stream does not decode to every picture\n", content);
    return false;
  }
  std::vector<double> ratioBytes;
  const auto bytesA = BytesPerFrame(a);
  const auto bytesB = BytesPerFrame(b);
  // A frame libx264 sent nothing for has no ratio.
  for (size_t i = 0; i < bytesA.size(); ++i) {
    if (bytesB[i] > 0) ratioBytes.push_back(bytesA[i] / bytesB[i]);
  }
  std::printf("\nH.264 1920x1080, %s, %d frames (first, IDR, left out)   min    median       max\n",
              content, kEncodeFrames);
  PrintSpread("ours: bridge, CPU per frame", a.ms, "ms");
  PrintSpread("libavcodec libx264, CPU per frame", b.ms, "ms");
  std::printf("  %-44s %s x\n", "ratio ours / libx264 (per frame)",
              qvbench::RatioText(ratio, "", 3).c_str());
  PrintSpread("ours: bytes per frame", bytesA, "B");
  PrintSpread("libx264: bytes per frame", bytesB, "B");
  PrintSpread("ratio of bytes (per frame)", ratioBytes, "x");
  std::printf(
      "  IDR bytes ours %zu, libx264 %zu; luma PSNR ours %.2f dB, libx264 %.2f dB; "
      "streams identical: %s\n",
      a.units[0].size(), b.units[0].size(), psnrA, psnrB, a.units == b.units ? "yes" : "no");
  return true;
}

}  // namespace

int main() {
  qvbench::PrintRunConditions("media_bench");
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  av_log_set_level(AV_LOG_ERROR);
  std::printf("media_bench: conversion paths: best %s, active %s\n",
              VSConvertPathName(VSConvertBestPath()), VSConvertPathName(VSConvertActivePath()));
  if (!RunConversion()) return 1;
  if (!RunEncoding("text page scrolling 6 rows a frame",
                   [](int frame, std::vector<uint8_t>* bgra) { DrawPage(bgra, 6 * frame); })) {
    return 1;
  }
  if (!RunEncoding("still page, clock ticking each second",
                   [](int frame, std::vector<uint8_t>* bgra) {
                     DrawPage(bgra, 0);
                     DrawClock(bgra, frame / kFramesPerSecond);
                   })) {
    return 1;
  }
  return 0;
}
