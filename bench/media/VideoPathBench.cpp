// The video path end to end at 1080p: frames copied out of a pre-rendered moving
// canvas (a memcpy, as a capture is), the filter, the H.264 encoder with 1, 2 and 4
// slices, the streaming gate, and socketpairs to a receiver in a child process that
// reads every packet and returns each credit at once (no decoding). Paced as the
// video reader paces a 60 fps feature (its interval is 1000 / 60 ms in whole
// milliseconds: 16 ms, 62.5 fps) and unpaced. Per configuration: CPU ms per frame
// (the whole process over the measured frames) and its split by stage, fps, bytes
// per frame, the gate's send time (wall), and capture-to-socket latency p50/p95 (end
// of capture to the frame's last byte written).
//
// The split is CPU time of the threads doing each stage: copy (the capture's memcpy),
// convert (the filter's Process), send (the gate's writes, every slice); encode is
// the rest of the process's CPU (x264 on every slice thread, plus the hand-offs
// between threads), as x264 runs inside the bridge where it cannot be timed apart.
//
// Then, when `ffmpeg` is installed, the anchor: ffmpeg encodes the same canvas from a
// raw file on /dev/shm (-stream_loop -1) with libx264 ultrafast, zerolatency,
// threads 1 at CRF 27 (our default) and at CRF 23; its CPU per frame is the
// difference of the child rusage of two runs (N and 2N frames), and a run without
// encoding (-f null) gives its input cost, printed beside it. Ours is the 1-slice
// unpaced run; one more run of ours at rf_constant 23 (through the QVPlayer option
// set) sits beside ffmpeg's CRF 23.
//
// Run it from a Release tree; `taskset -c 0,1` pins it to two cores.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "media/VSVideoEncoderx264Configuration.h"
#include "media/x264bridge/QVx264Bridge.h"
#include "domain/ChannelType.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSStreamingGate.h"
#include "media/VSVideoEncoderx264.h"
#include "media/VideoPacket.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/FramePattern.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCanvasFrames = 16;
constexpr int kWarmUpFrames = 30;
constexpr int kMeasuredFrames = 300;
constexpr int kWaitMs = 10000;
constexpr uint32_t kGoWord = 0x66180000;

double RusageSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return RusageSeconds(usage);
}

// CPU time of the calling thread.
int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The filter with its conversion timed (CPU of the encoder's worker thread).
class TimedFilter : public VSPVideoFilterIpp {
 public:
  int Process(int bitsPerPixel, const void* source, void* planes) override {
    const int64_t start = ThreadCpuNs();
    const int result = VSPVideoFilterIpp::Process(bitsPerPixel, source, planes);
    cpu_ns_.fetch_add(ThreadCpuNs() - start);
    return result;
  }
  void Reset() { cpu_ns_.store(0); }
  int64_t CpuNs() const { return cpu_ns_.load(); }

 private:
  std::atomic<int64_t> cpu_ns_{0};
};

// The child: reads framed packets from every slice socket and, after each complete
// slice-0 packet, writes one credit on the pace socket. Ends when slice 0 closes.
[[noreturn]] void ReceiverChild(const std::vector<int>& slices, int pace) {
  struct State {
    uint8_t header[8];
    size_t have = 0;
    size_t payload = 0;
    size_t got = 0;
  };
  std::vector<State> states(slices.size());
  std::vector<uint8_t> sink(1 << 20);
  std::vector<pollfd> fds;
  for (int fd : slices) fds.push_back({fd, POLLIN, 0});
  // The first frame's credit; then one for each frame received.
  if (write(pace, &kGoWord, 4) != 4) _exit(1);
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) _exit(1);
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      State& s = states[i];
      ssize_t n;
      if (s.have < 8) {
        n = read(fds[i].fd, s.header + s.have, 8 - s.have);
      } else {
        n = read(fds[i].fd, sink.data(), std::min(sink.size(), s.payload - s.got));
      }
      if (n <= 0) _exit(0);
      if (s.have < 8) {
        s.have += static_cast<size_t>(n);
        if (s.have == 8) {
          uint32_t length;
          std::memcpy(&length, s.header, 4);
          s.payload = length;
          s.got = 0;
        }
      } else {
        s.got += static_cast<size_t>(n);
      }
      if (s.have == 8 && s.got == s.payload) {
        s.have = 0;
        if (i == 0 && write(pace, &kGoWord, 4) != 4) _exit(1);
      }
    }
  }
}

// Between the encoder and the gate: notes when the last slice of each frame has
// been written (the gate writes synchronously) and how long the writes took, in wall
// and in CPU time of the writing threads.
class SendTimer : public VSPipelineStage {
 public:
  SendTimer(VSStreamingGate* gate, int slices) : gate_(gate), slices_(slices) {}
  bool Init() override { return true; }
  void OnControlReady(int, void*) override {}
  void OnDataReady(int type, void* packet) override {
    const auto start = Clock::now();
    const int64_t cpuStart = ThreadCpuNs();
    gate_->OnDataReady(type, packet);
    const int64_t cpu = ThreadCpuNs() - cpuStart;
    const auto end = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    send_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    send_cpu_ns_ += cpu;
    bytes_ += 8 + static_cast<VideoPacket*>(packet)->Size;
    if (++slices_seen_ == slices_) {
      slices_seen_ = 0;
      last_done_ = end;
      ++frames_done_;
      done_.notify_all();
    }
  }
  // Waits until |frames| frames have been written; the time the last one finished.
  bool WaitFrames(int64_t frames, Clock::time_point* done) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                        [&] { return frames_done_ >= frames; })) {
      return false;
    }
    *done = last_done_;
    return true;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    send_ns_ = 0;
    send_cpu_ns_ = 0;
    bytes_ = 0;
  }
  int64_t SendNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_ns_;
  }
  int64_t SendCpuNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_cpu_ns_;
  }
  int64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  VSStreamingGate* const gate_;
  const int slices_;
  std::mutex mutex_;
  std::condition_variable done_;
  int slices_seen_ = 0;
  int64_t frames_done_ = 0;
  int64_t send_ns_ = 0;
  int64_t send_cpu_ns_ = 0;
  int64_t bytes_ = 0;
  Clock::time_point last_done_;
};

struct Result {
  double cpuMsPerFrame = 0;
  double fps = 0;
  double bytesPerFrame = 0;
  double sendMsPerFrame = 0;
  // CPU ms per frame by stage; encode is the rest of the process's CPU.
  double copyCpuMs = 0;
  double convertCpuMs = 0;
  double encodeCpuMs = 0;
  double sendCpuMs = 0;
  double p50Ms = 0;
  double p95Ms = 0;
  bool ok = false;
};

Result RunPath(int slices, bool paced, const std::vector<std::vector<uint8_t>>& canvas,
               float rfConstant = 0) {
  Result result;
  // Sockets and the child first, before any thread of ours exists.
  std::vector<int> near;
  std::vector<int> far;
  for (int i = 0; i < slices + 1; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return result;
    near.push_back(pair[0]);
    far.push_back(pair[1]);
  }
  const pid_t child = fork();
  if (child == 0) {
    for (int fd : near) close(fd);
    ReceiverChild(std::vector<int>(far.begin(), far.begin() + slices), far[static_cast<size_t>(slices)]);
  }
  for (int fd : far) close(fd);

  qvtest::PipelineBoards boards(kWidth, kHeight);
  boards.feature.SliceCount = slices;
  boards.pipeline.SliceCount = static_cast<uint32_t>(slices);
  StreamingGateConfiguration configuration;
  qvtest::MapStreamHub hub;
  for (int i = 0; i < slices; ++i) {
    hub.Adopt(CT_VIDEO_SLICE_0 << i, std::make_unique<qvtest::SocketStream>(near[static_cast<size_t>(i)]));
  }
  hub.Adopt(CT_PACE_CONTROL, std::make_unique<qvtest::SocketStream>(near[static_cast<size_t>(slices)]));
  TimedFilter filter;
  qvtest::ProbeStage reader;
  VSStreamingGate gate(&configuration);
  SendTimer timer(&gate, slices);
  NotificationManager manager;
  VSVideoEncoderx264Configuration options(&manager);
  if (rfConstant > 0) {
    Map player = VSVideoEncoderx264Configuration::DefaultQVPlayerSet();
    player[QV_VS_VideoEncoder_Option_Flags] = QVObj(uint32_t{kQVx264OptionRfConstant});
    player[QV_VS_VideoEncoder_Option_rf_constant] = QVObj(rfConstant);
    manager.PostNotification(QV_VS_VideoEncoder_OptionSet_QVPlayer, player);
  }
  VSVideoEncoderx264* encoder = nullptr;
  {
    auto published = boards.Publish();
    encoder = new VSVideoEncoderx264(&options);
    encoder->SetFilter(&filter);
    encoder->ConnectData(&timer);
    encoder->ConnectControl(&reader);
    gate.SignalVideoConfig.connect(sigc::mem_fun(*encoder, &VSVideoEncoderx264::Configure));
    if (!encoder->Init() || !gate.Init(true, true)) return result;
  }
  gate.AttachTransport(&hub);
  if (!encoder->Start()) return result;

  std::vector<uint8_t> frame(canvas[0].size());
  std::vector<double> latencies;
  // The reader's interval for 60 fps: whole milliseconds.
  const auto interval = std::chrono::milliseconds(1000 / 60);
  auto next = Clock::now();
  double cpuStart = 0;
  Clock::time_point wallStart;
  bool ok = true;
  int64_t copyNs = 0;
  for (int n = 0; n < kWarmUpFrames + kMeasuredFrames && ok; ++n) {
    if (n == kWarmUpFrames) {
      cpuStart = CpuSeconds();
      wallStart = Clock::now();
      timer.Reset();
      filter.Reset();
      copyNs = 0;
    }
    if (paced) {
      // As the reader paces: a late frame goes at once and the next is due one
      // interval after it (no burst to catch up).
      const auto now = Clock::now();
      if (now < next) {
        std::this_thread::sleep_until(next);
      } else {
        next = now;
      }
      next += interval;
    }
    const int64_t copyStart = ThreadCpuNs();
    std::memcpy(frame.data(), canvas[static_cast<size_t>(n % kCanvasFrames)].data(), frame.size());
    copyNs += ThreadCpuNs() - copyStart;
    const auto captured = Clock::now();
    ok = gate.ReadPaceControl();
    const size_t tokens = reader.Tokens().size();
    encoder->OnDataReady(kVSPacketVideo, frame.data());
    Clock::time_point done;
    ok = ok && reader.WaitForTokens(tokens + 1, kWaitMs) && timer.WaitFrames(n + 1, &done);
    if (n >= kWarmUpFrames) {
      latencies.push_back(std::chrono::duration<double, std::milli>(done - captured).count());
    }
  }
  if (ok) {
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    std::sort(latencies.begin(), latencies.end());
    result.cpuMsPerFrame = cpu * 1000.0 / kMeasuredFrames;
    result.fps = kMeasuredFrames / wall;
    result.bytesPerFrame = static_cast<double>(timer.Bytes()) / kMeasuredFrames;
    result.sendMsPerFrame = static_cast<double>(timer.SendNs()) / 1e6 / kMeasuredFrames;
    result.copyCpuMs = static_cast<double>(copyNs) / 1e6 / kMeasuredFrames;
    result.convertCpuMs = static_cast<double>(filter.CpuNs()) / 1e6 / kMeasuredFrames;
    result.sendCpuMs = static_cast<double>(timer.SendCpuNs()) / 1e6 / kMeasuredFrames;
    result.encodeCpuMs = result.cpuMsPerFrame - result.copyCpuMs - result.convertCpuMs -
                         result.sendCpuMs;
    result.p50Ms = latencies[latencies.size() / 2];
    result.p95Ms = latencies[latencies.size() * 95 / 100];
    result.ok = true;
  }
  gate.MarkStopping();
  encoder->Stop();
  encoder->Destroy(true);
  hub.CloseAllStreams();
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

// CPU seconds of one ffmpeg run over |frames| frames of the raw canvas file (the
// child's rusage); -1 when it could not run.
double FfmpegCpu(const std::string& input, int frames, int crf) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string count = std::to_string(frames);
  const std::string quality = std::to_string(crf);
  std::vector<const char*> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size.c_str(),
                                   "-stream_loop", "-1", "-i", input.c_str(), "-frames:v",
                                   count.c_str()};
  if (crf > 0) {
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                          "-threads", "1", "-crf"}) {
      args.push_back(a);
    }
    args.push_back(quality.c_str());
  }
  for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execvp("ffmpeg", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return RusageSeconds(usage);
}

// ffmpeg's CPU ms per frame: the difference of runs of N and 2N frames, over N.
double FfmpegMsPerFrame(const std::string& input, int crf) {
  const double once = FfmpegCpu(input, kMeasuredFrames, crf);
  const double twice = FfmpegCpu(input, 2 * kMeasuredFrames, crf);
  if (once < 0 || twice < 0) return -1;
  return (twice - once) * 1000.0 / kMeasuredFrames;
}

}  // namespace

int main() {
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  std::vector<std::vector<uint8_t>> canvas(kCanvasFrames);
  for (int i = 0; i < kCanvasFrames; ++i) {
    canvas[static_cast<size_t>(i)].resize(static_cast<size_t>(kWidth) * kHeight * 4);
    qvtest::DrawFramePattern(canvas[static_cast<size_t>(i)].data(), kWidth, kHeight, kWidth * 4,
                             {0, 0, kWidth, kHeight}, i);
  }
  std::printf("CPU ms per frame (whole process, then by stage; encode is the rest), fps, bytes\n"
              "per frame, send wall ms per frame, capture-to-socket latency\n");
  std::printf("%-7s %-9s %8s %6s %8s %7s %6s %7s %10s %9s %7s %7s\n", "slices", "pacing", "cpu",
              "copy", "convert", "encode", "send", "fps", "bytes/f", "send wall", "p50 ms",
              "p95 ms");
  int failures = 0;
  for (bool paced : {true, false}) {
    for (int slices : {1, 2, 4}) {
      const Result r = RunPath(slices, paced, canvas);
      if (!r.ok) {
        std::printf("%-7d %-9s failed\n", slices, paced ? "62.5 fps" : "none");
        ++failures;
        continue;
      }
      std::printf("%-7d %-9s %8.2f %6.2f %8.2f %7.2f %6.2f %7.1f %10.0f %9.3f %7.2f %7.2f\n",
                  slices, paced ? "62.5 fps" : "none", r.cpuMsPerFrame, r.copyCpuMs,
                  r.convertCpuMs, r.encodeCpuMs, r.sendCpuMs, r.fps, r.bytesPerFrame,
                  r.sendMsPerFrame, r.p50Ms, r.p95Ms);
    }
  }

  // The anchor: ffmpeg on the same canvas, from a raw file on a tmpfs.
  const std::string raw = "/dev/shm/qv_video_path_bench_" + std::to_string(getpid()) + ".bgra";
  if (FILE* file = std::fopen(raw.c_str(), "wb")) {
    for (const auto& frame : canvas) std::fwrite(frame.data(), 1, frame.size(), file);
    std::fclose(file);
    const double input = FfmpegMsPerFrame(raw, 0);
    if (input < 0) {
      std::printf("ffmpeg: not run (not installed or failed); no anchor\n");
    } else {
      std::printf("\nffmpeg input cost (-f null): %.2f ms/frame\n", input);
      for (int crf : {27, 23}) {
        const double theirs = FfmpegMsPerFrame(raw, crf);
        const Result ours = RunPath(1, false, canvas, static_cast<float>(crf));
        if (theirs <= 0 || !ours.ok) {
          std::printf("CRF %d: failed\n", crf);
          ++failures;
          continue;
        }
        std::printf("CRF %d: ffmpeg libx264 %.2f ms/frame; ours (1 slice, unpaced) %.2f ms/frame, "
                    "%.0f bytes/frame; ratio %.2f\n",
                    crf, theirs, ours.cpuMsPerFrame, ours.bytesPerFrame,
                    ours.cpuMsPerFrame / theirs);
      }
    }
    std::remove(raw.c_str());
  }
  return failures == 0 ? 0 : 1;
}
