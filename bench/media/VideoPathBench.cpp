// The video path end to end at 1080p: frames copied out of a pre-rendered moving
// canvas (a memcpy, as a capture is), the filter, the H.264 encoder with 1, 2 and 4
// slices, the streaming gate, and socketpairs to a receiver in a child process that
// reads every packet and returns each credit at once (no decoding). Paced as the
// video reader paces a 60 fps feature (its interval is 1000 / 60 ms in whole
// milliseconds: 16 ms, 62.5 fps) and unpaced. Per configuration: CPU ms per frame
// (the whole process over the measured frames) and its split by stage, fps, bytes
// per frame, the gate's send time (wall), and capture-to-socket latency p50/p95 (end
// of capture to the frame's last byte written); then what 2 and 4 slices cost over
// 1 in CPU and bytes. Each figure is the median of g_repetitions runs; CPU and bytes
// also as min/median/max.
//
// The split is CPU time of the threads doing each stage: copy (the capture's memcpy),
// convert (the filter's Process), send (the gate's writes, every slice); encode is
// the rest of the process's CPU (x264 on every slice thread, plus the hand-offs
// between threads), as x264 runs inside the bridge where it cannot be timed apart.
//
// Then, when `ffmpeg` is installed, the peer: ffmpeg encodes the same canvas from a
// raw file on /dev/shm (-stream_loop -1, at our encoder's 35 fps) with libx264
// ultrafast, zerolatency, threads 1 (filter threads 1) at CRF 27 (our default) and
// at CRF 23, into an H.264 file on /dev/shm.
// Every ffmpeg figure is the difference of two runs (N and 2N frames) over N, so
// start-up and stream headers drop out: CPU from the child's rusage, bytes from the
// file sizes. Two more such pairs split ffmpeg's CPU as ours is split: without
// encoding (-f null: reading the input) and converting only (-pix_fmt yuv420p -f
// null); conversion is their difference and encoding the rest. Ours is the 1-slice
// unpaced run at the same CRF (through the QVPlayer option set). Each repetition
// runs ours and ffmpeg's three pairs, the order turning each time (ours first or
// last, N or 2N first). A repetition whose differences are impossible under load
// (a figure or a share of it at or below zero: a longer run that cost less) is
// printed as refused and not used. From the kept repetitions: min/median/max of
// each side and of the ratio per repetition; the difference of the two medians is
// shared out between conversion, encoding and the rest.
//
// Both sides' outputs are decoded (libavcodec) and their luma compared with the
// canvas's before any figure is printed.
//
// Run it from a Release tree; `taskset -c 6,7` pins it to two cores; --short for a
// quick run (fewer frames and repetitions).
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "domain/ChannelType.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSColorConvert.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSStreamingGate.h"
#include "media/VSVideoEncoderx264.h"
#include "media/VSVideoEncoderx264Configuration.h"
#include "media/VideoPacket.h"
#include "media/x264bridge/QVx264Bridge.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/FramePattern.h"
#include "support/media/H264SliceDecoder.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCanvasFrames = 16;
constexpr int kWarmUpFrames = 30;
// Frames measured a run, repetitions of our table and of the comparison with
// ffmpeg (fewer with --short).
int g_measured_frames = 300;
int g_repetitions = 3;
int g_peer_repetitions = 5;
constexpr int kWaitMs = 10000;
constexpr uint32_t kGoWord = 0x66180000;
// The frame rate the encoder bridge gives x264: its constant-quality mode spends
// more bits a frame at lower rates, so ffmpeg is given the same one.
constexpr char kBridgeFps[] = "35";
// Frames from the first whose slices are kept and decoded to check the output.
constexpr int kCheckFrames = 8;
// Lowest luma PSNR (dB) of a decoded frame against the canvas that passes.
constexpr double kMinPsnr = 30.0;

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
    const auto* video = static_cast<VideoPacket*>(packet);
    bytes_ += 8 + video->Size;
    if (frames_done_ < kCheckFrames && video->SliceIndex < kMaxSlices) {
      const auto* data = static_cast<const uint8_t*>(video->Data);
      recorded_[video->SliceIndex].emplace_back(data, data + video->Size);
    }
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
  // The access units of slice |index| of the first kCheckFrames frames.
  std::vector<std::vector<uint8_t>> Recorded(uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_[index];
  }

  static constexpr uint32_t kMaxSlices = 4;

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
  std::array<std::vector<std::vector<uint8_t>>, kMaxSlices> recorded_;
  Clock::time_point last_done_;
};

// The luma plane of canvas frame |index| through our conversion.
std::vector<uint8_t> CanvasLuma(const std::vector<std::vector<uint8_t>>& canvas, int index) {
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint8_t> c(static_cast<size_t>(kWidth / 2) * (kHeight / 2) * 2);
  VSConvertPackedToI420(VSPackedFormat::kBGRA32,
                        canvas[static_cast<size_t>(index % kCanvasFrames)].data(), kWidth * 4,
                        kWidth, kHeight,
                        {y.data(), c.data(), c.data() + c.size() / 2, kWidth, kWidth / 2});
  return y;
}

// The lowest luma PSNR of the decoded frames (|luma|: whole frames, in order from
// canvas frame 0) against the canvas; -1 when fewer than |frames| came out.
double LowestPsnr(const std::vector<std::vector<uint8_t>>& luma, int frames,
                  const std::vector<std::vector<uint8_t>>& canvas) {
  if (luma.size() < static_cast<size_t>(frames)) return -1;
  double lowest = 99;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> want = CanvasLuma(canvas, i);
    if (luma[static_cast<size_t>(i)].size() != want.size()) return -1;
    lowest = std::min(lowest, qvtest::LumaPsnr(luma[static_cast<size_t>(i)].data(), want.data(),
                                               want.size()));
  }
  return lowest;
}

// Our first frames decoded, each slice's stream by a decoder of its own and the
// slices stacked; the lowest luma PSNR against the canvas (-1: not decodable).
double CheckOurs(SendTimer* timer, int slices, const std::vector<std::vector<uint8_t>>& canvas) {
  std::vector<std::vector<uint8_t>> frames(kCheckFrames);
  for (int s = 0; s < slices; ++s) {
    qvtest::H264SliceDecoder decoder;
    std::vector<qvtest::DecodedLuma> pictures;
    for (const auto& unit : timer->Recorded(static_cast<uint32_t>(s))) {
      if (!decoder.Decode(unit, &pictures)) return -1;
    }
    if (!decoder.Flush(&pictures) || pictures.size() < static_cast<size_t>(kCheckFrames)) {
      return -1;
    }
    for (int i = 0; i < kCheckFrames; ++i) {
      const qvtest::DecodedLuma& p = pictures[static_cast<size_t>(i)];
      if (p.width != kWidth) return -1;
      auto& frame = frames[static_cast<size_t>(i)];
      frame.insert(frame.end(), p.y.begin(), p.y.end());
    }
  }
  return LowestPsnr(frames, kCheckFrames, canvas);
}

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
  // Of the first frames decoded against the canvas (dB).
  double psnr = 0;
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
  for (int n = 0; n < kWarmUpFrames + g_measured_frames && ok; ++n) {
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
    result.cpuMsPerFrame = cpu * 1000.0 / g_measured_frames;
    result.fps = g_measured_frames / wall;
    result.bytesPerFrame = static_cast<double>(timer.Bytes()) / g_measured_frames;
    result.sendMsPerFrame = static_cast<double>(timer.SendNs()) / 1e6 / g_measured_frames;
    result.copyCpuMs = static_cast<double>(copyNs) / 1e6 / g_measured_frames;
    result.convertCpuMs = static_cast<double>(filter.CpuNs()) / 1e6 / g_measured_frames;
    result.sendCpuMs = static_cast<double>(timer.SendCpuNs()) / 1e6 / g_measured_frames;
    result.encodeCpuMs = result.cpuMsPerFrame - result.copyCpuMs - result.convertCpuMs -
                         result.sendCpuMs;
    result.p50Ms = latencies[latencies.size() / 2];
    result.p95Ms = latencies[latencies.size() * 95 / 100];
    result.psnr = CheckOurs(&timer, slices, canvas);
    result.ok = result.psnr >= kMinPsnr;
    if (!result.ok) std::printf("our output did not decode to the canvas (%.1f dB)\n", result.psnr);
  }
  gate.MarkStopping();
  encoder->Stop();
  encoder->Destroy(true);
  hub.CloseAllStreams();
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

enum class FfmpegMode { kInput, kConvert, kEncode };

struct FfmpegRun {
  double cpu = 0;    // seconds, the child's rusage
  double bytes = 0;  // of the H.264 file (kEncode)
};

// One ffmpeg run over |frames| frames of the raw canvas file; false when it could
// not run. kEncode writes H.264 to |output|.
bool RunFfmpeg(const std::string& input, int frames, FfmpegMode mode, int crf,
               const std::string& output, FfmpegRun* run) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string count = std::to_string(frames);
  const std::string quality = std::to_string(crf);
  std::vector<const char*> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size.c_str(),
                                   "-framerate", kBridgeFps, "-stream_loop", "-1", "-i",
                                   input.c_str(), "-frames:v", count.c_str()};
  if (mode == FfmpegMode::kEncode) {
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                          "-threads", "1", "-crf"}) {
      args.push_back(a);
    }
    args.push_back(quality.c_str());
    // From BGRA input ffmpeg would pick 4:4:4 (High 4:4:4 Predictive); we send 4:2:0.
    for (const char* a : {"-pix_fmt", "yuv420p", "-y", "-f", "h264"}) args.push_back(a);
    args.push_back(output.c_str());
  } else {
    if (mode == FfmpegMode::kConvert) {
      for (const char* a : {"-pix_fmt", "yuv420p"}) args.push_back(a);
    }
    for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  }
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    execvp("ffmpeg", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return false;
  }
  run->cpu = RusageSeconds(usage);
  if (mode == FfmpegMode::kEncode) {
    std::ifstream file(output, std::ios::binary | std::ios::ate);
    run->bytes = static_cast<double>(file.tellg());
  }
  return true;
}

// ffmpeg per frame without start-up or stream headers: runs of N and 2N frames (the
// longer first with |longFirst|), the difference over N. CPU in ms, bytes per frame.
bool FfmpegPerFrame(const std::string& input, FfmpegMode mode, int crf,
                    const std::string& output, bool longFirst, FfmpegRun* perFrame) {
  FfmpegRun once;
  FfmpegRun twice;
  const bool ran =
      longFirst ? RunFfmpeg(input, 2 * g_measured_frames, mode, crf, output, &twice) &&
                      RunFfmpeg(input, g_measured_frames, mode, crf, output, &once)
                : RunFfmpeg(input, g_measured_frames, mode, crf, output, &once) &&
                      RunFfmpeg(input, 2 * g_measured_frames, mode, crf, output, &twice);
  if (!ran) return false;
  perFrame->cpu = (twice.cpu - once.cpu) * 1000.0 / g_measured_frames;
  perFrame->bytes = (twice.bytes - once.bytes) / g_measured_frames;
  return true;
}

// ffmpeg's H.264 file decoded: the lowest luma PSNR of its first frames against
// the canvas (-1: not decodable).
double CheckFfmpeg(const std::string& file, const std::vector<std::vector<uint8_t>>& canvas) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  // One access unit a frame: cut before each slice NAL that starts a picture (the
  // stream has one slice a picture), keeping SPS and PPS with the first.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      const int type = stream[i + 3] & 0x1F;
      const size_t at = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
      if (type == 1 || type == 5) starts.push_back(at);
    }
  }
  if (starts.empty()) return -1;
  qvtest::H264SliceDecoder decoder;
  std::vector<qvtest::DecodedLuma> pictures;
  for (size_t k = 0; k < starts.size() && k < static_cast<size_t>(kCheckFrames); ++k) {
    const size_t from = k == 0 ? 0 : starts[k];
    const size_t to = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    if (!decoder.Decode(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                             stream.begin() + static_cast<std::ptrdiff_t>(to)),
                        &pictures)) {
      return -1;
    }
  }
  if (!decoder.Flush(&pictures)) return -1;
  std::vector<std::vector<uint8_t>> luma;
  for (auto& p : pictures) {
    if (p.width != kWidth || p.height != kHeight) return -1;
    luma.push_back(std::move(p.y));
  }
  return LowestPsnr(luma, kCheckFrames, canvas);
}

// The run of g_repetitions whose CPU is the median (its other figures go with it),
// the spreads of CPU and bytes, and each repetition's figures.
struct Repeated {
  std::vector<Result> runs;
  Result median;
  Spread cpu;
  Spread bytes;
  bool ok = false;
};

Repeated Repeat(int slices, bool paced, const std::vector<std::vector<uint8_t>>& canvas,
                float rfConstant = 0) {
  Repeated r;
  std::vector<double> cpu;
  std::vector<double> bytes;
  for (int i = 0; i < g_repetitions; ++i) {
    const Result one = RunPath(slices, paced, canvas, rfConstant);
    if (!one.ok) return r;
    r.runs.push_back(one);
    cpu.push_back(one.cpuMsPerFrame);
    bytes.push_back(one.bytesPerFrame);
  }
  r.cpu = SpreadOf(cpu);
  r.bytes = SpreadOf(bytes);
  std::vector<Result> sorted = r.runs;
  std::sort(sorted.begin(), sorted.end(),
            [](const Result& a, const Result& b) { return a.cpuMsPerFrame < b.cpuMsPerFrame; });
  r.median = sorted[sorted.size() / 2];
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      g_measured_frames = 60;
      g_repetitions = 1;
      g_peer_repetitions = 2;
    } else {
      std::fprintf(stderr, "usage: video_path_bench [--short]\n");
      return 2;
    }
  }
  qvbench::PrintRunConditions("video_path_bench");
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_WARNING);
  std::vector<std::vector<uint8_t>> canvas(kCanvasFrames);
  for (int i = 0; i < kCanvasFrames; ++i) {
    canvas[static_cast<size_t>(i)].resize(static_cast<size_t>(kWidth) * kHeight * 4);
    qvtest::DrawFramePattern(canvas[static_cast<size_t>(i)].data(), kWidth, kHeight, kWidth * 4,
                             {0, 0, kWidth, kHeight}, i);
  }
  std::printf("CPU ms per frame (whole process, then by stage; encode is the rest), fps, bytes\n"
              "per frame, send wall ms per frame, capture-to-socket latency: the run of median\n"
              "CPU of %d; our output decoded (lowest luma PSNR of its first %d frames)\n",
              g_repetitions, kCheckFrames);
  std::printf("%-7s %-9s %8s %6s %8s %7s %6s %7s %10s %9s %7s %7s %6s\n", "slices", "pacing",
              "cpu", "copy", "convert", "encode", "send", "fps", "bytes/f", "send wall",
              "p50 ms", "p95 ms", "dB");
  int failures = 0;
  Repeated table[2][3];
  for (int p = 0; p < 2; ++p) {
    const bool paced = p == 0;
    for (int k = 0; k < 3; ++k) {
      const int slices = 1 << k;
      Repeated& rep = table[p][k];
      rep = Repeat(slices, paced, canvas);
      if (!rep.ok) {
        std::printf("%-7d %-9s failed\n", slices, paced ? "62.5 fps" : "none");
        ++failures;
        continue;
      }
      const Result& r = rep.median;
      std::printf("%-7d %-9s %8.2f %6.2f %8.2f %7.2f %6.2f %7.1f %10.0f %9.3f %7.2f %7.2f %6.1f\n",
                  slices, paced ? "62.5 fps" : "none", r.cpuMsPerFrame, r.copyCpuMs,
                  r.convertCpuMs, r.encodeCpuMs, r.sendCpuMs, r.fps, r.bytesPerFrame,
                  r.sendMsPerFrame, r.p50Ms, r.p95Ms, r.psnr);
    }
  }
  std::printf("\nWhat slices cost: CPU ms and bytes per frame, min/median/max of %d; over 1 slice\n"
              "(median over median)\n",
              g_repetitions);
  std::printf("%-7s %-9s %22s %28s %9s %9s %9s\n", "slices", "pacing", "cpu ms", "bytes/f",
              "cpu x", "bytes x", "fps x");
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 3; ++k) {
      const Repeated& rep = table[p][k];
      const Repeated& one = table[p][0];
      if (!rep.ok || !one.ok) continue;
      std::printf("%-7d %-9s %6.2f/%6.2f/%6.2f %8.0f/%8.0f/%8.0f %9.2f %9.2f %9.2f\n", 1 << k,
                  p == 0 ? "62.5 fps" : "none", rep.cpu.min, rep.cpu.median, rep.cpu.max,
                  rep.bytes.min, rep.bytes.median, rep.bytes.max,
                  rep.cpu.median / one.cpu.median, rep.bytes.median / one.bytes.median,
                  rep.median.fps / one.median.fps);
    }
  }

  // The peer: ffmpeg on the same canvas, from a raw file on a tmpfs.
  const std::string base = "/dev/shm/qv_video_path_bench_" + std::to_string(getpid());
  const std::string raw = base + ".bgra";
  const std::string h264 = base + ".h264";
  if (FILE* file = std::fopen(raw.c_str(), "wb")) {
    for (const auto& frame : canvas) std::fwrite(frame.data(), 1, frame.size(), file);
    std::fclose(file);
    FfmpegRun probe;
    if (!RunFfmpeg(raw, kCheckFrames, FfmpegMode::kEncode, 27, h264, &probe)) {
      std::printf("\nffmpeg: not run (not installed or failed); no peer, no ratio\n");
    } else {
      const double psnr = CheckFfmpeg(h264, canvas);
      std::printf("\nffmpeg's output decoded: lowest luma PSNR of its first %d frames %.1f dB\n",
                  kCheckFrames, psnr);
      if (psnr < kMinPsnr) ++failures;
      std::printf("Ours (1 slice, unpaced) beside ffmpeg libx264 (ultrafast, zerolatency, one\n"
                  "thread, one filter thread), ms CPU and bytes per frame, min/median/max of the\n"
                  "kept of %d interleaved repetitions; ffmpeg's input is its -f null run, convert\n"
                  "its -pix_fmt yuv420p run less input, encode the rest (each a 2N run less an N\n"
                  "run, N = %d)\n",
                  g_peer_repetitions, g_measured_frames);
      for (int crf : {27, 23}) {
        std::vector<double> ours_cpu, theirs_cpu, ours_bytes, theirs_bytes, cpu_ratio,
            bytes_ratio, our_conv, their_conv, our_enc, their_enc, our_rest, their_input;
        std::string refusal;
        int refused = 0;
        if (psnr < kMinPsnr) refusal = "ffmpeg's output did not decode to the canvas";
        for (int i = 0; i < g_peer_repetitions && refusal.empty(); ++i) {
          // The order turns: ours first or last, ffmpeg's N or 2N run first.
          const bool oursFirst = i % 2 == 0;
          const bool longFirst = (i / 2) % 2 != 0;
          Result ours;
          if (oursFirst) ours = RunPath(1, false, canvas, static_cast<float>(crf));
          FfmpegRun input, convert, encode;
          const bool peerRan =
              FfmpegPerFrame(raw, FfmpegMode::kInput, 0, h264, longFirst, &input) &&
              FfmpegPerFrame(raw, FfmpegMode::kConvert, 0, h264, longFirst, &convert) &&
              FfmpegPerFrame(raw, FfmpegMode::kEncode, crf, h264, longFirst, &encode);
          if (!oursFirst) ours = RunPath(1, false, canvas, static_cast<float>(crf));
          if (!peerRan) {
            refusal = "ffmpeg failed";
            break;
          }
          if (!ours.ok) {
            refusal = "ours failed";
            break;
          }
          const double their_convert = convert.cpu - input.cpu;
          const double their_encode = encode.cpu - convert.cpu;
          // A longer run never costs less, and each step adds work to the one before.
          if (input.cpu <= 0 || their_convert <= 0 || their_encode <= 0 || encode.bytes <= 0 ||
              ours.encodeCpuMs <= 0) {
            std::printf("CRF %d repetition %d refused (impossible under load): ffmpeg input %.2f, "
                        "convert %.2f, encode %.2f ms, %.0f bytes per frame; ours encode %.2f ms\n",
                        crf, i + 1, input.cpu, their_convert, their_encode, encode.bytes,
                        ours.encodeCpuMs);
            ++refused;
            continue;
          }
          ours_cpu.push_back(ours.cpuMsPerFrame);
          theirs_cpu.push_back(encode.cpu);
          ours_bytes.push_back(ours.bytesPerFrame);
          theirs_bytes.push_back(encode.bytes);
          cpu_ratio.push_back(ours.cpuMsPerFrame / encode.cpu);
          bytes_ratio.push_back(ours.bytesPerFrame / encode.bytes);
          our_conv.push_back(ours.convertCpuMs);
          their_conv.push_back(their_convert);
          our_enc.push_back(ours.encodeCpuMs);
          their_enc.push_back(their_encode);
          our_rest.push_back(ours.copyCpuMs + ours.sendCpuMs);
          their_input.push_back(input.cpu);
        }
        if (refusal.empty() && ours_cpu.empty()) refusal = "every repetition refused";
        std::printf("CRF %d (%zu kept, %d refused)\n", crf, ours_cpu.size(), refused);
        if (!refusal.empty()) {
          std::printf("  ratio refused: %s\n", refusal.c_str());
          ++failures;
          continue;
        }
        auto row = [](const char* name, const std::vector<double>& v, const char* format) {
          const Spread s = SpreadOf(v);
          std::printf("  %-28s", name);
          std::printf(format, s.min, s.median, s.max);
          std::printf("\n");
        };
        row("ours cpu ms", ours_cpu, "%8.2f/%8.2f/%8.2f");
        row("ffmpeg cpu ms", theirs_cpu, "%8.2f/%8.2f/%8.2f");
        std::printf("  %-28s%s\n", "ratio cpu", qvbench::RatioText(cpu_ratio, "").c_str());
        row("ours convert ms", our_conv, "%8.2f/%8.2f/%8.2f");
        row("ffmpeg convert ms", their_conv, "%8.2f/%8.2f/%8.2f");
        row("ours encode ms", our_enc, "%8.2f/%8.2f/%8.2f");
        row("ffmpeg encode ms", their_enc, "%8.2f/%8.2f/%8.2f");
        row("ours bytes/frame", ours_bytes, "%8.0f/%8.0f/%8.0f");
        row("ffmpeg bytes/frame", theirs_bytes, "%8.0f/%8.0f/%8.0f");
        std::printf("  %-28s%s\n", "ratio bytes", qvbench::RatioText(bytes_ratio, "").c_str());
        // Where ours costs more (or less): the difference of the medians shared out.
        const double difference = SpreadOf(ours_cpu).median - SpreadOf(theirs_cpu).median;
        const double conv = SpreadOf(our_conv).median - SpreadOf(their_conv).median;
        const double enc = SpreadOf(our_enc).median - SpreadOf(their_enc).median;
        const double rest = SpreadOf(our_rest).median - SpreadOf(their_input).median;
        std::printf("  %-28s%8.2f ms: conversion %.2f, encoding %.2f, copy+send-input %.2f\n",
                    "cpu difference of medians", difference, conv, enc, rest);
      }
    }
    std::remove(raw.c_str());
    std::remove(h264.c_str());
  }
  return failures == 0 ? 0 : 1;
}
