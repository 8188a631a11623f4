// Screen capture per 1080p frame on a private Xvfb whose screen is 1920x1080 (the
// test picture, a 32x32 cursor mid-screen), ours beside a peer in one run:
//
//   1:1      the screen reader with the cursor blended, straight from the server
//            into the frame buffer | ffmpeg's x11grab of the same screen
//            (`ffmpeg -f x11grab -framerate 10000 -video_size 1920x1080 -f null -`).
//   scaled   the reader's capture scaled to 1280x720 with the cursor, then our
//            BGRA to I420 conversion (the road the picture takes next) | the same
//            grab of the whole screen, then libyuv: ARGBScale (box) and ARGBToI420.
//            Two more peers for the choice of road: libyuv converting first
//            (ARGBToI420 at 1080p, I420Scale box) and libswscale in one call (BGR0
//            to YUV420P, area filter).
//
// Per frame: CPU (the capturing thread's; ffmpeg's whole process) and wall, as
// min/median/max over the repetitions, each repetition a run of kFrames frames
// per road after warm-up, the roads taking turns. ffmpeg's start-up is taken out:
// each repetition runs it for N and 2N frames (the order turning) and counts the
// difference over N; a ratio from a difference gone negative is refused.
// "X server" is the server's CPU per frame (its copy into shared memory), the same
// for every road that grabs the whole screen. Nothing is cached between frames:
// every road grabs the screen anew.
//
// Outputs are checked before timing: our 1:1 capture and ffmpeg's frame (written
// once as raw BGR0) against the test picture outside the cursor, and the scaled
// roads' I420 pictures against each other.
//
// Run from a Release tree: `taskset -c 6,7 build/bench/bench/screen_capture_bench`.
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "features/MacDisplays.h"
#include "features/MacVFReaderConfiguration.h"
#include "features/ScreenFrameBuffer.h"
#include "features/VideoFrameReaderCG.h"
#include "media/VSColorConvert.h"
#include "media/VSFrameBufferList.h"
#include "platform/DisplayPlatform.h"
#include "platform/ScreenGrabber.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"
#include "BenchSpread.h"

extern char** environ;

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kScaledWidth = 1280;
constexpr int kScaledHeight = 720;
constexpr int kRepetitions = 5;
constexpr int kWarmUpFrames = 10;
constexpr int kFrames = 200;
constexpr int kFfmpegFrames = 2000;
constexpr int kCursorSide = 32;

qvtest::XvfbServer* g_server = nullptr;
std::shared_ptr<DisplayPlatform> g_platform;
MacDisplays g_layout;

// CPU seconds the process |pid| has used (user + system).
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields 3.. after the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An I420 picture with its own planes.
struct I420Picture {
  I420Picture(int w, int h)
      : width(w), height(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)),
        v(u.size()) {}
  VSI420Planes Planes() { return {y.data(), u.data(), v.data(), width, width / 2}; }
  int width;
  int height;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

// Mean absolute difference of two pictures' planes, all samples counted.
double MeanDifference(const I420Picture& a, const I420Picture& b) {
  double sum = 0;
  size_t count = 0;
  for (auto planes : {&I420Picture::y, &I420Picture::u, &I420Picture::v}) {
    const std::vector<uint8_t>& pa = a.*planes;
    const std::vector<uint8_t>& pb = b.*planes;
    for (size_t i = 0; i < pa.size(); ++i) sum += std::abs(pa[i] - pb[i]);
    count += pa.size();
  }
  return sum / static_cast<double>(count);
}

// Pixels of a 1920x1080 BGRX picture that differ from the test picture, outside
// the cursor's square at the screen's centre.
int64_t MismatchesOutsideCursor(const uint8_t* data, int32_t pitch) {
  int64_t bad = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (x >= kWidth / 2 - 8 && x < kWidth / 2 - 8 + kCursorSide + 8 && y >= kHeight / 2 - 8 &&
          y < kHeight / 2 - 8 + kCursorSide + 8) {
        continue;
      }
      if (qvtest::X11TestClient::RgbAt(data, pitch, x, y) !=
          qvtest::X11TestClient::PatternRgb(kWidth, kHeight, 0, x, y)) {
        ++bad;
      }
    }
  }
  return bad;
}

// Per-frame figures of one road over the repetitions.
struct Road {
  std::vector<double> cpuMs;
  std::vector<double> wallMs;
  std::vector<double> serverMs;
};

// Runs |frame| |kFrames| times and appends the per-frame figures to |road|.
bool TimeRoad(const std::function<bool()>& frame, Road* road) {
  const double server = ProcessCpuSeconds(g_server->pid());
  const double cpu = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    if (!frame()) return false;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  road->cpuMs.push_back((ThreadCpuSeconds() - cpu) * 1000.0 / kFrames);
  road->wallMs.push_back(wall * 1000.0 / kFrames);
  road->serverMs.push_back((ProcessCpuSeconds(g_server->pid()) - server) * 1000.0 / kFrames);
  return true;
}

// One ffmpeg x11grab run of |frames| frames: its CPU (rusage) and wall seconds.
// With |rawOut|, the frames go there as raw BGR0 instead of to the null muxer.
bool RunFfmpeg(int frames, double* cpu, double* wall, double* server,
               const std::string& rawOut = "") {
  std::vector<std::string> args = {"ffmpeg",     "-nostdin",    "-hide_banner", "-loglevel",
                                   "error",      "-f",          "x11grab",      "-framerate",
                                   "10000",      "-video_size", "1920x1080",    "-i",
                                   g_server->display(), "-frames:v", std::to_string(frames)};
  if (rawOut.empty()) {
    for (const char* a : {"-f", "null", "-"}) args.emplace_back(a);
  } else {
    for (const char* a : {"-y", "-f", "rawvideo", "-pix_fmt", "bgr0"}) args.emplace_back(a);
    args.push_back(rawOut);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double server_before = ProcessCpuSeconds(g_server->pid());
  const auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  *wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  *server = ProcessCpuSeconds(g_server->pid()) - server_before;
  return true;
}

// ffmpeg's per-frame figures without its start-up: runs of N and 2N frames (the
// longer first with |longFirst|), the difference over N.
bool TimeFfmpeg(Road* road, bool longFirst) {
  double cpu1 = 0, wall1 = 0, server1 = 0, cpu2 = 0, wall2 = 0, server2 = 0;
  const bool ran = longFirst ? RunFfmpeg(2 * kFfmpegFrames, &cpu2, &wall2, &server2) &&
                                   RunFfmpeg(kFfmpegFrames, &cpu1, &wall1, &server1)
                             : RunFfmpeg(kFfmpegFrames, &cpu1, &wall1, &server1) &&
                                   RunFfmpeg(2 * kFfmpegFrames, &cpu2, &wall2, &server2);
  if (!ran) return false;
  road->cpuMs.push_back((cpu2 - cpu1) * 1000.0 / kFfmpegFrames);
  road->wallMs.push_back((wall2 - wall1) * 1000.0 / kFfmpegFrames);
  road->serverMs.push_back((server2 - server1) * 1000.0 / kFfmpegFrames);
  return true;
}

// A reader set up as the display controller sets it up, its buffers |dst|'s size.
std::unique_ptr<VideoFrameReaderCG> MakeReader(const QVSRect& dst) {
  auto reader = std::make_unique<VideoFrameReaderCG>(g_platform);
  reader->SetDisplays(&g_layout);
  if (!reader->init()) return nullptr;
  reader->OnReconfigure(g_layout.ChosenDisplay(), kDisplayBeginConfigurationFlag);
  reader->OnReconfigure(g_layout.ChosenDisplay(), kDisplaySetModeFlag);
  if (!(reader->GetFrameSize() == QVSRect{0, 0, kWidth, kHeight}) ||
      !reader->GetFrameBufferList()->Allocate(2, dst, dst)) {
    return nullptr;
  }
  return reader;
}

// The scene: the screen at 1920x1080, the test picture, a 32x32 cursor mid-screen.
bool SetUpScene() {
  g_server = qvtest::XvfbServer::Shared();
  if (g_server == nullptr) {
    std::fprintf(stderr, "screen_capture_bench: %s\n", qvtest::XvfbServer::SkipReason().c_str());
    return false;
  }
  g_platform = OpenDisplayPlatform(g_server->display().c_str());
  qvtest::X11TestClient client(g_server->display());
  if (!client.ok()) return false;
  client.Reset();
  client.AddModes();
  if (!client.SetOutputSize(kWidth, kHeight)) return false;
  client.PaintPattern({0, 0, kWidth, kHeight}, 0);
  std::vector<uint32_t> cursor(kCursorSide * kCursorSide, 0xC0404040);
  client.SetCursorImage(cursor, kCursorSide, kCursorSide, 4, 4);
  client.WarpPointer(kWidth / 2 + 4, kHeight / 2 + 4);
  client.Sync();
  DefaultNotificationManager()->PostNotification(QV_Desktop_Config_Cursor_Blending,
                                                 Map{{"VALUE", true}});
  g_layout.Init();
  return g_layout.Update(g_platform->Displays()) && g_layout.Bounds == QVSRect{0, 0, kWidth, kHeight};
}

void PrintRow(const char* name, const Road& road) {
  const Spread cpu = SpreadOf(road.cpuMs);
  const Spread wall = SpreadOf(road.wallMs);
  const Spread server = SpreadOf(road.serverMs);
  std::printf("  %-34s cpu %6.3f/%6.3f/%6.3f  wall %6.3f/%6.3f/%6.3f  X server %6.3f\n", name,
              cpu.min, cpu.median, cpu.max, wall.min, wall.median, wall.max, server.median);
}

// Ours over the peer per repetition (CPU and wall), as min/median/max; a
// difference of ffmpeg's runs gone negative under load is refused.
void PrintRatio(const char* name, const Road& ours, const Road& peer) {
  std::vector<double> cpu;
  std::vector<double> wall;
  for (size_t i = 0; i < ours.cpuMs.size() && i < peer.cpuMs.size(); ++i) {
    cpu.push_back(ours.cpuMs[i] / peer.cpuMs[i]);
    wall.push_back(ours.wallMs[i] / peer.wallMs[i]);
  }
  std::printf("  %-34s cpu %s  wall %s\n", name, qvbench::RatioText(cpu, "", 2).c_str(),
              qvbench::RatioText(wall, "", 2).c_str());
}

int RunBench() {
  const QVSRect full{0, 0, kWidth, kHeight};
  const QVSRect scaled{0, 0, kScaledWidth, kScaledHeight};
  std::unique_ptr<VideoFrameReaderCG> one = MakeReader(full);
  std::unique_ptr<VideoFrameReaderCG> small = MakeReader(scaled);
  std::unique_ptr<ScreenGrabber> grabber = g_platform->NewScreenGrabber();
  if (one == nullptr || small == nullptr || !grabber->IsAvailable()) {
    std::fprintf(stderr, "screen_capture_bench: the reader or the grabber did not start\n");
    return 1;
  }
  VSFrameBufferList* one_list = one->GetFrameBufferList();
  VSFrameBufferList* small_list = small->GetFrameBufferList();

  I420Picture ours_i420(kScaledWidth, kScaledHeight);
  I420Picture yuv_i420(kScaledWidth, kScaledHeight);
  I420Picture first_i420(kScaledWidth, kScaledHeight);
  I420Picture sws_i420(kScaledWidth, kScaledHeight);
  I420Picture full_i420(kWidth, kHeight);
  std::vector<uint8_t> argb(static_cast<size_t>(kScaledWidth) * kScaledHeight * 4);
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kScaledWidth, kScaledHeight,
                                   AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
  if (sws == nullptr) return 1;
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws_owner(sws, sws_freeContext);

  one_list->First();
  small_list->First();
  auto ours_one = [&] {
    one_list->Next();
    return one->CaptureFrameToFrameBuffer(one_list->Current(), full, full, full);
  };
  auto ours_scaled = [&] {
    small_list->Next();
    auto* buffer = static_cast<ScreenFrameBuffer*>(small_list->Current());
    if (!small->CaptureFrameToFrameBuffer(buffer, scaled, full, scaled)) return false;
    const auto pixels = buffer->GetPixelBuffer();
    VSConvertPackedToI420(VSPackedFormat::kBGRA32, pixels.data, pixels.bytesPerRow, kScaledWidth,
                          kScaledHeight, ours_i420.Planes());
    return true;
  };
  ScreenGrabber::Image image;
  auto grab = [&] {
    return grabber->Grab({0, 0, kWidth, kHeight}, &image, nullptr) ==
               ScreenGrabber::Outcome::kCaptured &&
           image.width == kWidth && image.height == kHeight;
  };
  auto yuv_scale_first = [&] {
    if (!grab()) return false;
    return libyuv::ARGBScale(image.data, image.bytesPerRow, kWidth, kHeight, argb.data(),
                             kScaledWidth * 4, kScaledWidth, kScaledHeight,
                             libyuv::kFilterBox) == 0 &&
           libyuv::ARGBToI420(argb.data(), kScaledWidth * 4, yuv_i420.y.data(), kScaledWidth,
                              yuv_i420.u.data(), kScaledWidth / 2, yuv_i420.v.data(),
                              kScaledWidth / 2, kScaledWidth, kScaledHeight) == 0;
  };
  auto yuv_convert_first = [&] {
    if (!grab()) return false;
    return libyuv::ARGBToI420(image.data, image.bytesPerRow, full_i420.y.data(), kWidth,
                              full_i420.u.data(), kWidth / 2, full_i420.v.data(), kWidth / 2,
                              kWidth, kHeight) == 0 &&
           libyuv::I420Scale(full_i420.y.data(), kWidth, full_i420.u.data(), kWidth / 2,
                             full_i420.v.data(), kWidth / 2, kWidth, kHeight,
                             first_i420.y.data(), kScaledWidth, first_i420.u.data(),
                             kScaledWidth / 2, first_i420.v.data(), kScaledWidth / 2,
                             kScaledWidth, kScaledHeight, libyuv::kFilterBox) == 0;
  };
  auto swscale = [&] {
    if (!grab()) return false;
    const uint8_t* const src[1] = {image.data};
    const int src_stride[1] = {image.bytesPerRow};
    uint8_t* const dst[3] = {sws_i420.y.data(), sws_i420.u.data(), sws_i420.v.data()};
    const int dst_stride[3] = {kScaledWidth, kScaledWidth / 2, kScaledWidth / 2};
    return sws_scale(sws, src, src_stride, 0, kHeight, dst, dst_stride) == kScaledHeight;
  };

  // The checks, before any timing.
  bool ok = true;
  if (!ours_one()) return 1;
  const auto one_pixels = static_cast<ScreenFrameBuffer*>(one_list->Current())->GetPixelBuffer();
  const int64_t ours_bad = MismatchesOutsideCursor(one_pixels.data, one_pixels.bytesPerRow);
  std::printf("check: our 1:1 capture, pixels off the test picture outside the cursor: %lld\n",
              static_cast<long long>(ours_bad));
  ok = ok && ours_bad == 0;
  const std::string raw = "/dev/shm/qv_screen_capture_bench_" + std::to_string(getpid()) + ".raw";
  double cpu = 0, wall = 0, server = 0;
  const bool have_ffmpeg = RunFfmpeg(1, &cpu, &wall, &server, raw);
  if (have_ffmpeg) {
    std::ifstream file(raw, std::ios::binary);
    std::vector<uint8_t> frame((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    const int64_t bad = frame.size() == static_cast<size_t>(kWidth) * kHeight * 4
                            ? MismatchesOutsideCursor(frame.data(), kWidth * 4)
                            : -1;
    std::printf("check: ffmpeg's x11grab frame, pixels off the test picture outside the cursor: "
                "%lld\n",
                static_cast<long long>(bad));
    ok = ok && bad == 0;
  } else {
    std::printf("check: ffmpeg not run (not installed or failed): no 1:1 peer\n");
  }
  if (!ours_scaled() || !yuv_scale_first() || !yuv_convert_first() || !swscale()) return 1;
  const double d_yuv = MeanDifference(ours_i420, yuv_i420);
  const double d_first = MeanDifference(ours_i420, first_i420);
  const double d_sws = MeanDifference(ours_i420, sws_i420);
  std::printf("check: scaled I420, mean |ours - peer| per sample: libyuv scale first %.2f, "
              "convert first %.2f, libswscale %.2f (the cursor and the colour matrices differ)\n",
              d_yuv, d_first, d_sws);
  ok = ok && d_yuv < 3 && d_first < 3 && d_sws < 3;
  if (!ok) {
    std::printf("the outputs disagree: no figures\n");
    return 1;
  }

  Road r_one, r_ffmpeg, r_scaled, r_yuv, r_first, r_sws;
  for (int i = 0; i < kWarmUpFrames; ++i) {
    ours_one();
    ours_scaled();
    yuv_scale_first();
    yuv_convert_first();
    swscale();
  }
  for (int rep = 0; rep < kRepetitions; ++rep) {
    ok = TimeRoad(ours_one, &r_one) && TimeRoad(ours_scaled, &r_scaled) &&
         TimeRoad(yuv_scale_first, &r_yuv) && TimeRoad(yuv_convert_first, &r_first) &&
         TimeRoad(swscale, &r_sws) && (!have_ffmpeg || TimeFfmpeg(&r_ffmpeg, rep % 2 != 0));
    if (!ok) {
      std::printf("a frame failed in repetition %d: no figures, no ratio\n", rep);
      return 1;
    }
  }
  std::printf("\nms per 1080p frame, min/median/max of %d repetitions (%d frames each; ffmpeg: "
              "runs of %d and %d frames, the difference)\n",
              kRepetitions, kFrames, kFfmpegFrames, 2 * kFfmpegFrames);
  std::printf("1:1 with the cursor\n");
  PrintRow("ours (reader)", r_one);
  if (have_ffmpeg) {
    PrintRow("ffmpeg x11grab (whole process)", r_ffmpeg);
    PrintRatio("ratio ours/ffmpeg", r_one, r_ffmpeg);
  } else {
    std::printf("  %-34s refused: ffmpeg not run\n", "ratio ours/ffmpeg");
  }
  std::printf("scaled to 1280x720, then I420\n");
  PrintRow("ours (reader + our conversion)", r_scaled);
  PrintRow("libyuv ARGBScale box + ARGBToI420", r_yuv);
  PrintRow("libyuv ARGBToI420 + I420Scale box", r_first);
  PrintRow("libswscale BGR0->YUV420P area", r_sws);
  PrintRatio("ratio ours/libyuv scale first", r_scaled, r_yuv);
  PrintRatio("ratio ours/libyuv convert first", r_scaled, r_first);
  PrintRatio("ratio ours/libswscale", r_scaled, r_sws);
  return 0;
}

}  // namespace

int main() {
  qvbench::PrintRunConditions("screen_capture_bench");
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  if (!SetUpScene()) return 1;
  const int result = RunBench();
  g_platform.reset();
  return result;
}
