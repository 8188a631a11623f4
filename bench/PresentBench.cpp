// The presenting road end to end beside ffmpeg, on one private Xvfb with moving
// content: a scrolling text area (right half) and a colour flip (black/white, the
// top-left quarter) every 250 ms, drawn by the bench through its own X client.
//
// Ours: a QVPlayer in a child process (this program run with --sender) on the LAN
// test domain connects to the receiver stand-in on 127.0.0.1, issues the job
// "KZ_CMD_Transfer", and the stand-in starts the desktop with "HostStartFeature";
// the stand-in decodes slice 0 as it arrives. The desktop always carries its audio
// channel (the feature has no switch for it): a private PulseAudio with nothing
// playing feeds it silence. 60 fps for ours goes through the process-wide feature
// configuration "QV_Feature_Video_FPS" (no window offers it), only with --ours-60.
//
// Peer: ffmpeg x11grab + libx264 (ultrafast, zerolatency, CRF 27, 4:2:0, one thread) into
// an mpegts stream over TCP to a sink of this program, which demuxes and decodes it
// with libavformat/libavcodec as it arrives. The muxer is given
// -omit_video_pes_length 0: without a PES length the demuxer holds each picture
// until the next one starts, a frame interval added to every ffmpeg latency.
//
// Per run, over a fixed window after start-up: CPU ms per frame of the sending
// process (utime+stime of /proc/<pid>/stat over the pictures decoded at the
// receiving end), pictures decoded per second, bytes per picture, the latency from
// a colour flip (after the X server has drawn it) to the first decoded picture that
// shows it (a flip never shown is counted as missed), and the longest gap between
// decoded pictures. Ours and ffmpeg alternate; each is run --reps times and printed
// as min/median/max, with the ratio ours / ffmpeg of each repetition's pair as
// min/median/max (refused when a run of the row failed). The flip latencies of a
// row's runs are pooled by side: p50, p95 and max over every flip measured, the
// count printed, and p95 refused below kMinFlips flips. With --threads, the CPU of
// ours by thread name over the last window of each row.
//
// Each side has a target rate: ours the reader's pacing (a whole-millisecond
// interval, 1000 / (1000 / fps): 35.7 at 35, 62.5 at 60), ffmpeg the x11grab rate.
// A side that fell short of it in a run (more than kRateSlackPictures pictures
// fewer in the window than the target gives) could not keep up, so the ratios of
// its row compare with a saturated side: they carry a "short of target" mark. The
// CPU of each side includes its conversion to 4:2:0: libswscale's in ffmpeg (about
// half of its CPU, by a profile), our own converter's in ours.
//
// Run from a Release tree, e.g. `taskset -c 6,7 build/bench/bench/present_bench`;
// --short for a quick run (one repetition, short windows; too few flips for p95),
// --window MS for longer windows.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVOperationManager.h"
#include "domain/BelongingsRecord.h"
#include "features/SFAudioReader.h"
#include "features/SFAudioReaderConfiguration.h"
#include "lan/QVLanDomain.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayer.h"
#include "services/QVBroker.h"
#include "services/QVJob.h"
#include "support/WorkerExecutor.h"
#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/PulseAudioServer.h"
#include "support/platform/X11TestClient.h"
#include "support/platform/XvfbServer.h"
#include "support/receiver/FirstJobEvent.h"
#include "support/receiver/ReceiverStandIn.h"

// Last: its macros (Status, Bool, None) would reach the headers above.
#include <X11/Xlib.h>
#include "BenchSpread.h"

namespace {

using qvbench::Spread;
using qvbench::SpreadOf;

using Clock = std::chrono::steady_clock;

constexpr char kCode[] = "2468";
constexpr char kStatus[] = "PresentBench_Domain_Status";
// Bounds of the start-up steps on a loaded machine.
constexpr int kStartMs = 30000;
constexpr int kLineMs = 60000;
// Four flips a second: 40 in a 10 s window, 120 in a row of three repetitions.
constexpr int kFlipMs = 250;
// Fewest flips a row's p95 rests on.
constexpr size_t kMinFlips = 100;
// A paced side's count over a window may miss its target by a picture at each
// end of the window; more than this is falling short.
constexpr double kRateSlackPictures = 2.0;
constexpr int kScrollStepMs = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Pictures libavcodec had to conceal errors in, by side: the ffmpeg sink's decoder
// is known by its context; every other H.264 decoder of this process is the
// stand-in's (ours). A clean stream over TCP has none.
std::atomic<void*> g_sink_codec{nullptr};
std::atomic<int> g_concealed_ours{0};
std::atomic<int> g_concealed_ffmpeg{0};

void CountConcealment(void* context, int level, const char* format, va_list args) {
  if (format != nullptr && std::strstr(format, "concealing") != nullptr) {
    (context != nullptr && context == g_sink_codec.load() ? g_concealed_ffmpeg
                                                          : g_concealed_ours)
        .fetch_add(1);
  }
  av_log_default_callback(context, level, format, args);
}

// ---- The sender child: a player presenting to the stand-in ----

void PostValue(const std::string& key, const QVObj& value) {
  Map info;
  info["VALUE"] = value;
  DefaultNotificationManager()->PostNotification(key, info);
}

// Answers "job <code>" once the job was answered, then presents until "quit" (or
// the end of standard input). Exit status 0 when it got that far.
int SenderMain(const std::string& display, int port, int fps) {
  setenv("DISPLAY", display.c_str(), 1);
  PostValue(QV_VSP_System_Sound_Output, QVObj(kSoundflowerDeviceText));
  if (fps > 0) PostValue(QV_Feature_Video_FPS, QVObj(static_cast<int32_t>(fps)));
  qvtest::WorkerExecutor gui;
  DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui);
  talk_base::Thread exec;
  auto* player = new QVPlayer();
  if (!player->InitAndStart(&exec)) return 2;
  player->LoginDomain(lantest::kLanTestDomainName, "user", "1234", kStatus);
  auto* domain =
      dynamic_cast<QVLanDomain*>(player->GetDomain(lantest::kLanTestDomainName, kStatus));
  if (domain == nullptr ||
      !qvtest::WaitUntil([&] { return !player->GetBroker()->GetDomains().empty(); }, kStartMs)) {
    return 3;
  }
  BelongingsRecord record;
  record.m_Name = "StandIn";
  record.m_Address = "127.0.0.1";
  record.m_Port = port;
  record.m_UserName = "user";
  record.m_Password = kCode;
  record.m_WantedFeature = kQVFeature_ConferenceInfo;
  record.m_DiscoveringState = 1;
  record.DomainHandle = domain;
  QVPlaybackController* controller = nullptr;
  const int connected = player->Connect(record, "PBC_ConferenceService", &controller);
  if (connected != 0 || controller == nullptr) {
    std::cout << "connect " << connected << std::endl;
    return 4;
  }
  Map args;
  args["JobName"] = QVObj("KZ_CMD_Transfer");
  args["NextName"] = QVObj("presenter");
  args["FeatureID"] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
  qvtest::FirstJobEvent events;
  std::unique_ptr<QVJob> job(controller->IssueJob2Peer("KZ_CMD_Transfer", args, &events));
  int32_t code = -1000;
  if (job == nullptr || !events.Wait(&code, kStartMs)) code = -1000;
  job.reset();
  std::cout << "job " << code << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  player->Disconnect(controller);
  qvtest::WaitUntil([&] { return player->GetPlaybackControllers().empty(); }, kStartMs);
  exec.Stop();
  delete player;
  DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui);
  gui.Stop();
  return 0;
}

// ---- Measures ----

// CPU seconds (utime + stime) of a process or a thread from its stat file.
double StatCpuSeconds(const std::string& statPath, std::string* name = nullptr) {
  std::ifstream in(statPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return -1;
  if (name != nullptr) *name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields 3.. after the name; utime and stime are fields 14 and 15.
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds(pid_t pid) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds by thread name (threads of one name summed).
std::map<std::string, double> ThreadCpuSeconds(pid_t pid) {
  std::map<std::string, double> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string name;
    const double cpu = StatCpuSeconds(tasks + "/" + entry->d_name + "/stat", &name);
    if (cpu >= 0) out[name] += cpu;
  }
  closedir(dir);
  return out;
}

// Flips and pictures of one run: the animator notes each flip (after the server
// drew it), the receiving end each decoded picture with the flip area's state.
class FlipTracker {
 public:
  // A flip not shown before the next one is missed; one still pending at the
  // window's end is not counted.
  void OnFlip(bool white, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!measuring_) return;
    if (pending_) ++missed_;
    pending_ = true;
    pending_white_ = white;
    pending_at_ = at;
  }
  void OnPicture(bool white, size_t bytes, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!measuring_) return;
    if (pictures_ > 0) max_gap_ms_ = std::max(max_gap_ms_, Ms(at - last_picture_));
    last_picture_ = at;
    ++pictures_;
    bytes_ += bytes;
    if (pending_ && white == pending_white_ && at >= pending_at_) {
      latencies_.push_back(Ms(at - pending_at_));
      pending_ = false;
    }
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    measuring_ = true;
    pending_ = false;
    pictures_ = 0;
    bytes_ = 0;
    missed_ = 0;
    max_gap_ms_ = 0;
    latencies_.clear();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    measuring_ = false;
  }
  int64_t Pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  int64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  int Missed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return missed_;
  }
  double MaxGapMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_gap_ms_;
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out = latencies_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mutex_;
  bool measuring_ = false;              // guarded by mutex_
  bool pending_ = false;                // guarded by mutex_
  bool pending_white_ = false;          // guarded by mutex_
  Clock::time_point pending_at_;        // guarded by mutex_
  Clock::time_point last_picture_;      // guarded by mutex_
  int64_t pictures_ = 0;                // guarded by mutex_
  int64_t bytes_ = 0;                   // guarded by mutex_
  int missed_ = 0;                      // guarded by mutex_
  double max_gap_ms_ = 0;               // guarded by mutex_
  std::vector<double> latencies_;       // guarded by mutex_
};

// Whether the flip area (the top-left quarter) of a |width| × |height| luma plane
// is white: the mean of a sparse grid in its middle.
bool FlipAreaWhite(const uint8_t* y, int stride, int width, int height) {
  int64_t sum = 0;
  int64_t count = 0;
  for (int j = height / 16; j < height * 7 / 16; j += 8) {
    for (int i = width / 16; i < width * 7 / 16; i += 8) {
      sum += y[static_cast<size_t>(j) * static_cast<size_t>(stride) + static_cast<size_t>(i)];
      ++count;
    }
  }
  return count > 0 && sum / count > 128;
}

// The moving content: on its own X connection and thread, the right half scrolls up
// by 2 pixels every kScrollStepMs with a new line of text every 7 steps, and the
// top-left quarter flips between black and white every kFlipMs.
class Animator {
 public:
  Animator(const std::string& display, int width, int height, FlipTracker* tracker)
      : display_name_(display), width_(width), height_(height), tracker_(tracker) {}
  ~Animator() { Stop(); }

  bool Start() {
    display_ = XOpenDisplay(display_name_.c_str());
    if (display_ == nullptr) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  void Run() {
    const Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    const unsigned long white = WhitePixel(display_, DefaultScreen(display_));
    const unsigned long black = BlackPixel(display_, DefaultScreen(display_));
    const int half = width_ / 2;
    XSetForeground(display_, gc, 0x2040A0);
    XFillRectangle(display_, root, gc, 0, 0, static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_));
    XSetForeground(display_, gc, white);
    XFillRectangle(display_, root, gc, half, 0, static_cast<unsigned>(width_ - half),
                   static_cast<unsigned>(height_));
    XSync(display_, False);
    bool flipWhite = false;
    auto nextFlip = Clock::now();
    auto nextStep = Clock::now();
    int step = 0;
    int line = 0;
    while (!stop_.load()) {
      const auto now = Clock::now();
      if (now >= nextFlip) {
        flipWhite = !flipWhite;
        XSetForeground(display_, gc, flipWhite ? white : black);
        XFillRectangle(display_, root, gc, 0, 0, static_cast<unsigned>(half),
                       static_cast<unsigned>(height_ / 2));
        XSync(display_, False);
        tracker_->OnFlip(flipWhite, Clock::now());
        nextFlip += std::chrono::milliseconds(kFlipMs);
      }
      if (now >= nextStep) {
        XCopyArea(display_, root, root, gc, half, 2, static_cast<unsigned>(width_ - half),
                  static_cast<unsigned>(height_ - 2), half, 0);
        XSetForeground(display_, gc, white);
        XFillRectangle(display_, root, gc, half, height_ - 2, static_cast<unsigned>(width_ - half),
                       2);
        if (++step % 7 == 0) {
          XSetForeground(display_, gc, black);
          const std::string text = "line " + std::to_string(++line) +
                                   ": the quick brown fox jumps over the lazy dog 0123456789";
          for (int x = half + 8; x < width_ - 8; x += 420) {
            XDrawString(display_, root, gc, x, height_ - 3, text.c_str(),
                        static_cast<int>(text.size()));
          }
        }
        XFlush(display_);
        nextStep += std::chrono::milliseconds(kScrollStepMs);
      }
      std::this_thread::sleep_until(std::min(nextFlip, nextStep));
    }
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  const std::string display_name_;
  const int width_;
  const int height_;
  FlipTracker* const tracker_;
  Display* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Timing {
  int warmUpMs = 3000;
  int windowMs = 10000;
  int reps = 3;
};

struct Result {
  bool ok = false;
  std::string why;
  int64_t pictures = 0;
  double cpuMsPerFrame = 0;
  double fps = 0;
  double targetFps = 0;  // what the side was set to reach
  double wallSeconds = 0;
  double bytesPerFrame = 0;
  double maxGapMs = 0;
  int missed = 0;
  int concealed = 0;
  std::vector<double> latencies;           // ms from each flip shown to its picture
  std::map<std::string, double> threadMs;  // CPU ms per frame by thread (ours)
};

// Samples the sender's CPU and the tracker over the window.
Result Measure(pid_t sender, FlipTracker* tracker, const Timing& timing, bool byThread) {
  Result r;
  std::this_thread::sleep_for(std::chrono::milliseconds(timing.warmUpMs));
  const std::map<std::string, double> threadsBefore =
      byThread ? ThreadCpuSeconds(sender) : std::map<std::string, double>{};
  const double cpuBefore = ProcessCpuSeconds(sender);
  tracker->Begin();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(timing.windowMs));
  const double cpuAfter = ProcessCpuSeconds(sender);
  const std::map<std::string, double> threadsAfter =
      byThread ? ThreadCpuSeconds(sender) : std::map<std::string, double>{};
  tracker->End();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const int64_t pictures = tracker->Pictures();
  const std::vector<double> latencies = tracker->Latencies();
  if (cpuBefore < 0 || cpuAfter < 0 || pictures == 0 || latencies.empty()) {
    r.why = "no pictures or no flip seen in the window";
    return r;
  }
  r.pictures = pictures;
  r.cpuMsPerFrame = (cpuAfter - cpuBefore) * 1000.0 / static_cast<double>(pictures);
  r.fps = static_cast<double>(pictures) / wall;
  r.wallSeconds = wall;
  r.bytesPerFrame = static_cast<double>(tracker->Bytes()) / static_cast<double>(pictures);
  r.latencies = latencies;
  r.maxGapMs = tracker->MaxGapMs();
  r.missed = tracker->Missed();
  for (const auto& [name, after] : threadsAfter) {
    auto before = threadsBefore.find(name);
    const double used = after - (before != threadsBefore.end() ? before->second : 0.0);
    if (used > 0) r.threadMs[name] = used * 1000.0 / static_cast<double>(pictures);
  }
  r.ok = true;
  return r;
}

// ---- Ours ----

// The rate the video reader paces |fps| to: a whole-millisecond interval.
double OursPacedRate(int fps) { return fps > 0 ? 1000.0 / (1000 / fps) : 0; }

Result RunOurs(const std::string& display, int width, int height, int fps, const Timing& timing,
               bool byThread) {
  Result r;
  FlipTracker tracker;
  qvtest::ReceiverStandIn::Options options;
  options.loginCode = kCode;
  options.onPicture = [&](const qvtest::DecodedLuma& picture) {
    const auto at = Clock::now();
    if (picture.width != width || picture.height != height) return;
    tracker.OnPicture(FlipAreaWhite(picture.y.data(), picture.width, width, height), 0, at);
  };
  qvtest::ReceiverStandIn standIn(options);
  if (!standIn.Start()) {
    r.why = "the stand-in does not listen";
    return r;
  }
  Animator animator(display, width, height, &tracker);
  if (!animator.Start()) {
    r.why = "no X connection";
    return r;
  }
  std::vector<std::string> args = {"--sender", display, std::to_string(standIn.ReceptionPort())};
  if (fps != 35) args.push_back(std::to_string(fps));
  qvtest::ChildProcess sender("/proc/self/exe", args);
  std::string line;
  if (!sender.started() || !sender.ReadLine(&line, kLineMs) || line != "job 0") {
    r.why = "the sender did not play (" + line + "): " + sender.Log();
    return r;
  }
  const auto start = qvtest::ReceiverStandIn::StartArgs("QV_Feature_Desktop",
                                                        kQVFeatureOption_PeerHIDControl);
  const int32_t code = standIn.StartByHost(start, kStartMs);
  if (code != 0 || !standIn.WaitMedia(1, kStartMs) ||
      !standIn.Media()->WaitForPackets(0, 3, kStartMs)) {
    r.why = "the desktop did not start (" + std::to_string(code) + ")";
    return r;
  }
  // Bytes: slice-0 packets (8-byte header and payload) read in the window.
  auto sliceBytes = [&] {
    int64_t total = 0;
    for (const auto& packet : standIn.Media()->Packets(0)) {
      total += 8 + static_cast<int64_t>(packet.payload.size());
    }
    return total;
  };
  // The window's bytes are counted apart from the tracker (the picture callback
  // does not see packets): start-up first, then the window from here.
  Timing t = timing;
  std::this_thread::sleep_for(std::chrono::milliseconds(t.warmUpMs));
  t.warmUpMs = 0;
  const int64_t bytesBefore = sliceBytes();
  const int concealedBefore = g_concealed_ours.load();
  r = Measure(sender.pid(), &tracker, t, byThread);
  r.targetFps = OursPacedRate(fps);
  r.concealed = g_concealed_ours.load() - concealedBefore;
  if (r.ok) {
    r.bytesPerFrame =
        static_cast<double>(sliceBytes() - bytesBefore) / static_cast<double>(r.pictures);
  }
  if (!standIn.Media()->Failure().empty()) {
    r.ok = false;
    r.why = "the stand-in failed: " + standIn.Media()->Failure();
  }
  animator.Stop();
  sender.Send("quit");
  int status = 0;
  if (!sender.WaitExit(kStartMs, &status)) {
    sender.Kill();
    r.ok = false;
    r.why = "the sender did not end on quit";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A sanitizer's report ends the sender with a failure too.
    const std::string log = sender.Log();
    r.ok = false;
    r.why = "the sender ended with status " + std::to_string(status) + ": " +
            log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  }
  standIn.Stop();
  return r;
}

// ---- ffmpeg ----

// Reads the mpegts stream from one accepted connection, decodes its video as it
// arrives and reports each picture to the tracker.
class FfmpegSink {
 public:
  explicit FfmpegSink(FlipTracker* tracker, int width, int height)
      : tracker_(tracker), width_(width), height_(height) {}
  ~FfmpegSink() { Stop(); }

  // Listens on 127.0.0.1; the port in port().
  bool Listen() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, 1) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  int port() const { return port_; }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }
  bool Started() const { return pictures_.load() > 0; }
  std::string Failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  static int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FfmpegSink*>(opaque);
    for (;;) {
      if (self->stop_.load()) return AVERROR_EOF;
      pollfd p{self->fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 100);
      if (ready < 0) return AVERROR(errno);
      if (ready == 0) continue;
      const ssize_t n = read(self->fd_, buffer, static_cast<size_t>(size));
      if (n <= 0) return AVERROR_EOF;
      self->bytes_.fetch_add(n);
      return static_cast<int>(n);
    }
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = what;
  }

  void Run() {
    // The connection, polled so that Stop ends the wait.
    while (!stop_.load() && fd_ < 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd_ < 0) return;
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, this, &FfmpegSink::ReadPacket,
                                         nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_NOBUFFER;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t lastBytes = 0;
    bool failed = false;
    if (avformat_open_input(&format, nullptr, av_find_input_format("mpegts"), nullptr) != 0) {
      format = nullptr;  // freed by the failed open
      Fail("the stream does not open");
      failed = true;
    } else {
      const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
      codec = avcodec_alloc_context3(h264);
      g_sink_codec.store(codec);
      codec->thread_count = 1;
      codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
      if (avcodec_open2(codec, h264, nullptr) != 0) {
        Fail("no H.264 decoder");
        failed = true;
      }
      while (!failed && av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            avcodec_send_packet(codec, packet) == 0) {
          while (avcodec_receive_frame(codec, frame) == 0) {
            const auto at = Clock::now();
            const int64_t bytes = bytes_.load();
            if (frame->width == width_ && frame->height == height_) {
              tracker_->OnPicture(
                  FlipAreaWhite(frame->data[0], frame->linesize[0], width_, height_),
                  static_cast<size_t>(bytes - lastBytes), at);
              pictures_.fetch_add(1);
            } else {
              Fail("a picture of " + std::to_string(frame->width) + "x" +
                   std::to_string(frame->height));
              failed = true;
            }
            lastBytes = bytes;
          }
        }
        av_packet_unref(packet);
      }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    g_sink_codec.store(nullptr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
    close(fd_);
    fd_ = -1;
  }

  FlipTracker* const tracker_;
  const int width_;
  const int height_;
  int listen_fd_ = -1;
  int fd_ = -1;  // the sink thread's only
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> pictures_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::string failure_;  // guarded by mutex_
};

pid_t SpawnFfmpeg(const std::string& display, int width, int height, int fps, int port) {
  const std::string rate = std::to_string(fps);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  std::vector<const char*> args = {
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
      "-framerate", rate.c_str(), "-video_size", size.c_str(), "-i", display.c_str(),
      "-an", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "27",
      // x11grab's BGR0 would otherwise be encoded 4:4:4; we send 4:2:0.
      "-pix_fmt", "yuv420p", "-threads", "1", "-filter_threads", "1", "-f", "mpegts",
      // With the PES length written, the sink's demuxer hands on each picture as soon
      // as it is whole instead of when the next one starts.
      "-omit_video_pes_length", "0", url.c_str(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execvp("ffmpeg", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  return child;
}

// Ends ffmpeg by its pid: SIGTERM (it closes its output), then SIGKILL after a bound.
void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result RunFfmpeg(const std::string& display, int width, int height, int fps,
                 const Timing& timing) {
  Result r;
  FlipTracker tracker;
  FfmpegSink sink(&tracker, width, height);
  if (!sink.Listen()) {
    r.why = "the sink does not listen";
    return r;
  }
  Animator animator(display, width, height, &tracker);
  if (!animator.Start()) {
    r.why = "no X connection";
    return r;
  }
  const int concealedBefore = g_concealed_ffmpeg.load();
  const pid_t ffmpeg = SpawnFfmpeg(display, width, height, fps, sink.port());
  if (ffmpeg <= 0 || !qvtest::WaitUntil([&] { return sink.Started(); }, kStartMs)) {
    EndChild(ffmpeg);
    r.why = "ffmpeg delivered nothing: " + sink.Failure();
    return r;
  }
  r = Measure(ffmpeg, &tracker, timing, false);
  r.targetFps = fps;
  r.concealed = g_concealed_ffmpeg.load() - concealedBefore;
  if (!sink.Failure().empty()) {
    r.ok = false;
    r.why = sink.Failure();
  }
  animator.Stop();
  EndChild(ffmpeg);
  sink.Stop();
  return r;
}

// ---- The table ----

std::string Format(const Spread& s, int precision) {
  char text[96];
  std::snprintf(text, sizeof(text), "%.*f/%.*f/%.*f", precision, s.min, precision, s.median,
                precision, s.max);
  return text;
}

// A row's runs by side, and ours / ffmpeg of the repetitions where both sides ran.
struct RowRuns {
  std::vector<Result> ours;
  std::vector<Result> theirs;
  std::vector<std::pair<Result, Result>> pairs;
  std::string refusal;  // why no ratio: a run of the row failed
};

// Whether a run delivered fewer pictures than its target rate gives over its window.
bool ShortOfTarget(const Result& r) {
  return static_cast<double>(r.pictures) < r.targetFps * r.wallSeconds - kRateSlackPictures;
}

// The mark beside a row's ratios: which side fell short of its target rate, in how
// many of its runs; empty when neither did.
std::string ShortOfTargetMark(const RowRuns& runs) {
  std::string sides;
  auto note = [&](const char* name, const std::vector<Result>& results) {
    const auto shortRuns = std::count_if(results.begin(), results.end(), ShortOfTarget);
    if (shortRuns == 0) return;
    if (!sides.empty()) sides += ", ";
    sides += std::string(name) + " in " + std::to_string(shortRuns) + " of " +
             std::to_string(results.size()) + " runs";
  };
  note("ours", runs.ours);
  note("ffmpeg", runs.theirs);
  return sides.empty() ? std::string() : "  [short of target: " + sides + "]";
}

// |ratio| with the row's mark; a refused ratio compares nothing and is not marked.
// A row without ours ("-") is marked too: its ffmpeg figures are those of a side
// that did not keep up.
std::string Marked(const std::string& ratio, const RowRuns& runs) {
  if (ratio.rfind("refused", 0) == 0) return ratio;
  return ratio + ShortOfTargetMark(runs);
}

void PrintMetric(const char* name, const RowRuns& runs, double Result::*field, int precision) {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratios;
  for (const Result& r : runs.ours) a.push_back(r.*field);
  for (const Result& r : runs.theirs) b.push_back(r.*field);
  for (const auto& [ours, theirs] : runs.pairs) ratios.push_back(ours.*field / theirs.*field);
  const std::string left = a.empty() ? "-" : Format(SpreadOf(a), precision);
  const std::string right = b.empty() ? "-" : Format(SpreadOf(b), precision);
  const std::string ratio = runs.ours.empty() ? "-" : qvbench::RatioText(ratios, runs.refusal);
  std::printf("  %-18s %-26s %-26s %s\n", name, left.c_str(), right.c_str(),
              Marked(ratio, runs).c_str());
}

// Every flip latency of a side's runs, sorted.
std::vector<double> PooledLatencies(const std::vector<Result>& runs) {
  std::vector<double> all;
  for (const Result& r : runs) all.insert(all.end(), r.latencies.begin(), r.latencies.end());
  std::sort(all.begin(), all.end());
  return all;
}

// Nearest rank |percent| of sorted |values|.
double Percentile(const std::vector<double>& values, size_t percent) {
  const size_t rank = (values.size() * percent + 99) / 100;
  return values[std::max<size_t>(rank, 1) - 1];
}

// One pooled flip figure: p95 below kMinFlips flips is refused, as is the ratio
// when a run of the row failed.
void PrintPooled(const char* name, const RowRuns& runs, const std::vector<double>& ours,
                 const std::vector<double>& theirs, size_t percent) {
  auto figure = [&](const std::vector<double>& v, double* value) -> std::string {
    if (v.empty()) return "-";
    if (percent == 95 && v.size() < kMinFlips) {
      return "refused: " + std::to_string(v.size()) + " flips";
    }
    *value = Percentile(v, percent);
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", *value);
    return text;
  };
  double a = -1;
  double b = -1;
  const std::string left = figure(ours, &a);
  const std::string right = figure(theirs, &b);
  std::string ratio = "-";
  if (!runs.refusal.empty() && !runs.ours.empty()) {
    ratio = "refused: " + runs.refusal;
  } else if (a > 0 && b > 0) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f (pooled)", a / b);
    ratio = text;
  }
  std::printf("  %-18s %-26s %-26s %s\n", name, left.c_str(), right.c_str(),
              Marked(ratio, runs).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_ERROR);
  if (argc >= 4 && std::string(argv[1]) == "--sender") {
    return SenderMain(argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0);
  }
  qvbench::PrintRunConditions("present_bench");
  av_log_set_callback(&CountConcealment);
  Timing timing;
  bool ours60 = false;
  bool byThread = false;
  int onlyHeight = 0;
  int onlyFps = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      timing = Timing{2000, 3000, 1};
    } else if (arg == "--ours-60") {
      ours60 = true;
    } else if (arg == "--threads") {
      byThread = true;
    } else if (arg == "--row" && i + 1 < argc) {
      // <height>@<fps>, e.g. 1080@60: that row alone.
      if (std::sscanf(argv[++i], "%d@%d", &onlyHeight, &onlyFps) != 2) onlyHeight = -1;
    } else if (arg == "--reps" && i + 1 < argc) {
      timing.reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--window" && i + 1 < argc) {
      timing.windowMs = std::max(1000, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: present_bench [--short] [--reps N] [--window MS] [--row H@F] "
                           "[--ours-60] [--threads]\n");
      return 2;
    }
  }
  // The children's settings and logs go to a folder of the run, never the user's.
  char folderTemplate[] = "/tmp/present_bench.XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (folder == nullptr) return 1;
  for (const char* key : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                          "XDG_DATA_HOME"}) {
    setenv(key, folder, 1);
  }
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeFolder{folder};
  qvtest::XvfbServer* xvfb = qvtest::XvfbServer::Shared();
  if (xvfb == nullptr) {
    std::printf("no Xvfb: %s\n", qvtest::XvfbServer::SkipReason().c_str());
    return 1;
  }
  std::string why;
  auto sound = qvtest::PulseAudioServer::Start(&why);
  if (sound == nullptr) {
    std::printf("no PulseAudio for the desktop's audio: %s\n", why.c_str());
    return 1;
  }
  // The sender children inherit these; this process never opens a sound device.
  setenv("PULSE_SERVER", sound->server().c_str(), 1);
  qvtest::X11TestClient scene(xvfb->display());
  if (!scene.ok()) return 1;
  scene.AddModes();

  std::printf("present_bench: window %d ms after %d ms of start-up, %d repetition(s), ours and "
              "ffmpeg alternating;\nvalues min/median/max of the runs, ratio ours / ffmpeg of "
              "each repetition's pair as\nmin/median/max (refused when a run of the row failed). "
              "cpu: ms per picture of the sending\nprocess; gap: longest ms between pictures; "
              "flip: ms from a colour flip (every %d ms) to the\nfirst decoded picture showing "
              "it, over all flips of the row's runs (p95 refused below %zu).\nffmpeg: x11grab, "
              "libx264 ultrafast/zerolatency CRF 27 4:2:0 one thread, mpegts with\n"
              "-omit_video_pes_length 0 (each picture demuxed once whole, not held until the "
              "next).\ncpu includes the conversion to 4:2:0: ffmpeg's libswscale (about half "
              "of its cpu, by a\nprofile), ours our own converter. target: the rate a side "
              "was set to (ours paced in whole\nms, 1000/(1000/fps); ffmpeg the x11grab rate); "
              "[short of target: ...] marks the ratios of a\nrow where a side delivered more "
              "than %.0f pictures fewer than its target in a window:\nthey compare with a "
              "side that could not keep up.\n",
              timing.windowMs, timing.warmUpMs, timing.reps, kFlipMs, kMinFlips, kRateSlackPictures);
  struct Row {
    int width;
    int height;
    int fps;
  };
  const Row rows[] = {{1280, 720, 35}, {1280, 720, 60}, {1920, 1080, 35}, {1920, 1080, 60}};
  int failures = 0;
  for (const Row& row : rows) {
    if (onlyHeight != 0 && (row.height != onlyHeight || row.fps != onlyFps)) continue;
    if (!scene.SetOutputSize(row.width, row.height)) {
      std::printf("%dx%d: no such mode\n", row.width, row.height);
      ++failures;
      continue;
    }
    const bool runOurs = row.fps == 35 || ours60;
    RowRuns runs;
    Result lastOurs;
    for (int rep = 0; rep < timing.reps; ++rep) {
      // Alternating, the first side changing with each repetition.
      std::optional<Result> oursRep;
      std::optional<Result> theirsRep;
      for (int side = 0; side < 2; ++side) {
        const bool oursNow = (side + rep) % 2 == 0;
        if (oursNow && !runOurs) continue;
        Result r = oursNow ? RunOurs(xvfb->display(), row.width, row.height, row.fps, timing,
                                     byThread)
                           : RunFfmpeg(xvfb->display(), row.width, row.height, row.fps, timing);
        if (!r.ok) {
          std::printf("%dx%d@%d %s failed: %s\n", row.width, row.height, row.fps,
                      oursNow ? "ours" : "ffmpeg", r.why.c_str());
          ++failures;
          if (runs.refusal.empty()) {
            runs.refusal = std::string(oursNow ? "ours" : "ffmpeg") + " failed";
          }
          continue;
        }
        if (oursNow) lastOurs = r;
        (oursNow ? runs.ours : runs.theirs).push_back(r);
        (oursNow ? oursRep : theirsRep) = r;
      }
      if (oursRep && theirsRep) runs.pairs.emplace_back(*oursRep, *theirsRep);
    }
    std::printf("\n%dx%d at %d fps%s\n  %-18s %-26s %-26s %s\n", row.width, row.height, row.fps,
                row.fps == 35 ? ""
                : runOurs     ? " (ours through \"QV_Feature_Video_FPS\", which no window sets)"
                              : " (ours: no user setting for 60 fps; see --ours-60)",
                "", "ours", "ffmpeg", "ours/ffmpeg");
    PrintMetric("cpu ms/picture", runs, &Result::cpuMsPerFrame, 2);
    char oursTarget[32] = "-";
    if (runOurs) std::snprintf(oursTarget, sizeof(oursTarget), "%.1f", OursPacedRate(row.fps));
    std::printf("  %-18s %-26s %-26.1f\n", "target pictures/s", oursTarget,
                static_cast<double>(row.fps));
    PrintMetric("pictures/s", runs, &Result::fps, 1);
    PrintMetric("bytes/picture", runs, &Result::bytesPerFrame, 0);
    PrintMetric("max gap ms", runs, &Result::maxGapMs, 1);
    const std::vector<double> flipsOurs = PooledLatencies(runs.ours);
    const std::vector<double> flipsTheirs = PooledLatencies(runs.theirs);
    std::printf("  %-18s %-26zu %-26zu\n", "flips measured", flipsOurs.size(), flipsTheirs.size());
    PrintPooled("flip p50 ms", runs, flipsOurs, flipsTheirs, 50);
    PrintPooled("flip p95 ms", runs, flipsOurs, flipsTheirs, 95);
    PrintPooled("flip max ms", runs, flipsOurs, flipsTheirs, 100);
    int missedOurs = 0;
    int missedTheirs = 0;
    int concealedOurs = 0;
    int concealedTheirs = 0;
    for (const Result& r : runs.ours) {
      missedOurs += r.missed;
      concealedOurs += r.concealed;
    }
    for (const Result& r : runs.theirs) {
      missedTheirs += r.missed;
      concealedTheirs += r.concealed;
    }
    std::printf("  %-18s %-26d %-26d\n", "flips never shown", missedOurs, missedTheirs);
    std::printf("  %-18s %-26d %-26d\n", "damaged pictures", concealedOurs, concealedTheirs);
    if (byThread && lastOurs.ok) {
      std::printf("  ours by thread (cpu ms/picture, last run):");
      std::vector<std::pair<double, std::string>> sorted;
      for (const auto& [name, ms] : lastOurs.threadMs) sorted.emplace_back(ms, name);
      std::sort(sorted.rbegin(), sorted.rend());
      for (const auto& [ms, name] : sorted) {
        if (ms >= 0.05) std::printf(" %s %.2f;", name.c_str(), ms);
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
