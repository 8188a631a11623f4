// Screen capture per 1080p frame on a private Xvfb whose screen is 1920x1080: the
// screen reader with the cursor blended, 1:1 (straight from the server into the
// frame buffer) and scaled to 1280x720, beside ffmpeg's x11grab of the same screen
// (`ffmpeg -f x11grab -video_size 1920x1080 -i :N -f null -`).
//
// Our rows: Time (wall) and CPU (the capturing thread's) per frame. The ffmpeg row:
// Time is ffmpeg's wall time per frame and "cpu_ms" its own CPU per frame (its CPU
// column is only this program waiting). "server_ms" is the X server's CPU per frame
// (its copy into shared memory), read from /proc.
//
// Run: build with -DQV_BUILD_BENCH=ON, then build/.../bench/screen_capture_bench.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "features/MacDisplays.h"
#include "features/MacVFReaderConfiguration.h"
#include "features/VideoFrameReaderCG.h"
#include "media/VSFrameBufferList.h"
#include "platform/DisplayPlatform.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"

extern char** environ;

namespace {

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

void Capture(benchmark::State& state, const QVSRect& dst) {
  const QVSRect src{0, 0, 1920, 1080};
  VideoFrameReaderCG reader(g_platform);
  reader.SetDisplays(&g_layout);
  if (!reader.init()) {
    state.SkipWithError("the reader did not initialise");
    return;
  }
  reader.OnReconfigure(g_layout.ChosenDisplay(), kDisplayBeginConfigurationFlag);
  reader.OnReconfigure(g_layout.ChosenDisplay(), kDisplaySetModeFlag);
  if (!(reader.GetFrameSize() == src) || !reader.GetFrameBufferList()->Allocate(2, dst, dst)) {
    state.SkipWithError("unexpected frame size or no frame buffers");
    return;
  }
  VSFrameBufferList* list = reader.GetFrameBufferList();
  VSFrameBuffer* buffer = list->First();
  const double server_before = ProcessCpuSeconds(g_server->pid());
  int64_t frames = 0;
  for (auto _ : state) {
    if (!reader.CaptureFrameToFrameBuffer(buffer, dst, src, dst)) {
      state.SkipWithError("a capture failed");
      return;
    }
    list->Next();
    buffer = list->Current();
    ++frames;
  }
  state.counters["server_ms"] = benchmark::Counter(
      (ProcessCpuSeconds(g_server->pid()) - server_before) * 1000.0 / static_cast<double>(frames));
}

void BM_CaptureWithCursor_1080p_OneToOne(benchmark::State& state) {
  Capture(state, {0, 0, 1920, 1080});
}

void BM_CaptureWithCursor_1080p_ScaledTo720p(benchmark::State& state) {
  Capture(state, {0, 0, 1280, 720});
}

void BM_FfmpegX11Grab_1080p(benchmark::State& state) {
  constexpr int kFrames = 300;
  for (auto _ : state) {
    std::vector<std::string> args = {"ffmpeg",     "-hide_banner", "-loglevel", "error",
                                     "-f",         "x11grab",      "-framerate", "1000",
                                     "-video_size", "1920x1080",   "-i",        g_server->display(),
                                     "-frames:v",  std::to_string(kFrames),     "-f",
                                     "null",       "-"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double server_before = ProcessCpuSeconds(g_server->pid());
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("ffmpeg is not installed");
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    state.SetIterationTime(wall / kFrames);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / kFrames);
    state.counters["server_ms"] = benchmark::Counter(
        (ProcessCpuSeconds(g_server->pid()) - server_before) * 1000.0 / kFrames);
  }
}

BENCHMARK(BM_CaptureWithCursor_1080p_OneToOne)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureWithCursor_1080p_ScaledTo720p)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FfmpegX11Grab_1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
  if (!client.SetOutputSize(1920, 1080)) return false;
  client.PaintPattern({0, 0, 1920, 1080}, 0);
  std::vector<uint32_t> cursor(32 * 32, 0xC0404040);
  client.SetCursorImage(cursor, 32, 32, 4, 4);
  client.WarpPointer(960, 540);
  DefaultNotificationManager()->PostNotification(QV_Desktop_Config_Cursor_Blending,
                                                 Map{{"VALUE", true}});
  g_layout.Init();
  return g_layout.Update(g_platform->Displays()) && g_layout.Bounds == QVSRect{0, 0, 1920, 1080};
}

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  benchmark::Initialize(&argc, argv);
  if (!SetUpScene()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_platform.reset();
  return 0;
}
