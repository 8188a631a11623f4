// The PulseAudio devices against a server of the test's own (two null sinks):
// the device list and its names, the defaults read and set, a capture of the
// loopback sink's monitor while a tone plays into the sink, a mono sine source
// captured in two channels, the null devices where no server answers (never
// spawning one), a connection given up with its reason, a server that greets
// later than a request's bound, and shared devices that find a server started
// after the first ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioDevices.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseConnection.h"
#include "support/ScratchFolder.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/platform/GapFreeStretches.h"
#include "support/platform/PulseAudioFixture.h"
#include "support/platform/PulseTonePlayer.h"

namespace {

using qvtest::PulseAudioServer;

// A listening Unix socket at |path|; -1 when it cannot be made.
int ListenUnix(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -1;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// A server that greets late: a socket at |path| that accepts one client, holds it
// for |holdMs| without a word, then joins it to the real server's socket |upstream|
// both ways until either side ends. Its thread ends with the object.
class PulseLateGreeter {
 public:
  PulseLateGreeter(const std::string& path, std::string upstream, int holdMs)
      : upstream_(std::move(upstream)), holdMs_(holdMs), listener_(ListenUnix(path)) {
    if (listener_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~PulseLateGreeter() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!write(stop_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  PulseLateGreeter(const PulseLateGreeter&) = delete;
  PulseLateGreeter& operator=(const PulseLateGreeter&) = delete;

  bool ok() const { return thread_.joinable(); }

 private:
  void Run() {
    pollfd waiting[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(waiting, 2, qvtest::kLongWaitMs) <= 0 || waiting[0].revents != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // The hold is the point of this server: only the stop ends it early.
    pollfd stop = {stop_[0], POLLIN, 0};
    if (poll(&stop, 1, holdMs_) == 0) {
      const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, upstream_.c_str(), sizeof(address.sun_path) - 1);
      if (server >= 0 &&
          connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        Relay(client, server);
      }
      if (server >= 0) close(server);
    }
    close(client);
  }

  // Copies each side's bytes to the other until one ends or the stop comes.
  void Relay(int client, int server) {
    char buffer[65536];
    for (;;) {
      pollfd fds[3] = {{stop_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0 || fds[0].revents != 0) return;
      for (int side = 1; side <= 2; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t got = read(fds[side].fd, buffer, sizeof(buffer));
        if (got <= 0) return;
        const int to = side == 1 ? server : client;
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t now = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
          if (now <= 0) return;
          sent += now;
        }
      }
    }
  }

  const std::string upstream_;
  const int holdMs_;
  const int listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

class PulseAudioDevicesTest : public qvtest::PulseAudioFixture {
 protected:
  // The device whose output name contains |text|.
  uint32_t DeviceOf(const std::string& text) {
    std::vector<AudioDeviceInfo> list;
    EXPECT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
    for (const AudioDeviceInfo& device : list) {
      if (device.outputName.find(text) != std::string::npos) return device.id;
    }
    return kAudioNoDevice;
  }
};

TEST_F(PulseAudioDevicesTest, SinksAreDevicesWithTheirMonitorsAsInputs) {
  std::vector<AudioDeviceInfo> list;
  ASSERT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].outputName, "Built-in Output [speakers]");
  EXPECT_EQ(list[0].inputName, "Monitor of Built-in Output [speakers.monitor]");
  EXPECT_EQ(list[1].outputName, "Soundflower (2ch) [sfloop]");
  EXPECT_EQ(list[1].inputName, "Monitor of Soundflower (2ch) [sfloop.monitor]");

  uint32_t in = kAudioNoDevice;
  uint32_t out = kAudioNoDevice;
  ASSERT_EQ(devices_->GetDefaultInput(&in), AudioOutcome::kOk);
  ASSERT_EQ(devices_->GetDefaultOutput(&out), AudioOutcome::kOk);
  EXPECT_EQ(in, list[0].id);
  EXPECT_EQ(out, list[0].id);

  ASSERT_EQ(devices_->SetDefaultOutput(list[1].id), AudioOutcome::kOk);
  ASSERT_EQ(devices_->SetDefaultInput(list[1].id), AudioOutcome::kOk);
  ASSERT_EQ(devices_->GetDefaultInput(&in), AudioOutcome::kOk);
  ASSERT_EQ(devices_->GetDefaultOutput(&out), AudioOutcome::kOk);
  EXPECT_EQ(in, list[1].id);
  EXPECT_EQ(out, list[1].id);

  EXPECT_EQ(devices_->SetDefaultOutput(0x12345), AudioOutcome::kFailed);
  AudioOutcome outcome = AudioOutcome::kOk;
  EXPECT_EQ(devices_->OpenCapture(0x12345, 0, &outcome), nullptr);
  EXPECT_EQ(outcome, AudioOutcome::kFailed);
}

// The tone is measured on the capture's longest stretch without a gap: on a
// loaded machine the player may run dry or the capture have holes, and either is
// silence in the monitor. The stretch must hold the check's window past the
// tone's fade-in, or the check fails.
TEST_F(PulseAudioDevicesTest, CaptureOfTheLoopbackMonitorCarriesTheTone) {
  const uint32_t loop = DeviceOf("Soundflower (2ch)");
  ASSERT_NE(loop, kAudioNoDevice);
  AudioOutcome outcome = AudioOutcome::kFailed;
  std::unique_ptr<AudioCapture> capture = devices_->OpenCapture(loop, 0, &outcome);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->Format().sampleRate, PulseAudioServer::kRate);
  EXPECT_EQ(capture->Format().channels, 2u);
  EXPECT_EQ(capture->Format().bitsPerChannel, 32u);

  // The tone's fade-in, the check's window, the stretch waited for, and at most
  // this much sound kept (15 s).
  constexpr size_t kFadeIn = PulseAudioServer::kRate / 20;
  constexpr size_t kWindow = PulseAudioServer::kRate / 5;
  constexpr size_t kWanted = PulseAudioServer::kRate / 2;
  constexpr size_t kKept = PulseAudioServer::kRate * 15;
  std::mutex mutex;
  std::vector<float> left;
  std::vector<float> right;
  // Silence is exact zeros from the sink; a frame of half-scale sines is never
  // quiet in two frames running.
  qvtest::GapFreeStretches stretches(1e-6f, 2);
  std::atomic<int> calls{0};
  std::atomic<uint32_t> largest{0};
  ASSERT_EQ(capture->Start([&](const AudioCaptureBuffer& buffer) {
    ++calls;
    if (buffer.frames > largest) largest = buffer.frames;
    if (buffer.status != 0 || !buffer.interleaved) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (uint32_t i = 0; i < buffer.frames && left.size() < kKept; ++i) {
      // A hole in the stream is that much silence.
      const float l = buffer.silence ? 0.0f : buffer.data[2 * i];
      const float r = buffer.silence ? 0.0f : buffer.data[2 * i + 1];
      left.push_back(l);
      right.push_back(r);
      stretches.Push(std::max(std::fabs(l), std::fabs(r)));
    }
  }),
            AudioOutcome::kOk);
  {
    qvtest::PulseTonePlayer tone(server_->server(), "sfloop", PulseAudioServer::kRate, 1000.0,
                                 1500.0);
    ASSERT_TRUE(tone.ok());
    // Bounded: a machine too loaded for a stretch that long fails the length check.
    qvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return stretches.Longest().size >= kWanted || left.size() >= kKept;
    });
  }
  ASSERT_EQ(capture->Stop(), AudioOutcome::kOk);
  const int after_stop = calls.load();
  EXPECT_LE(largest.load(), capture->Format().maxFrames);

  qvtest::SoundStretch stretch;
  std::vector<float> l;
  std::vector<float> r;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stretch = stretches.Longest();
    l = qvtest::SamplesOf(left, stretch, kFadeIn);
    r = qvtest::SamplesOf(right, stretch, kFadeIn);
  }
  ASSERT_GE(stretch.size, kFadeIn + kWindow)
      << "no stretch without a gap as long as the check's window";
  const double rate = PulseAudioServer::kRate;
  // A sine of amplitude 0.5 has power 0.0625 at its frequency.
  EXPECT_GT(qvtest::TonePower(l, 1000, rate), 0.03);
  EXPECT_LT(qvtest::TonePower(l, 1500, rate), 0.001);
  EXPECT_GT(qvtest::TonePower(r, 1500, rate), 0.03);
  EXPECT_LT(qvtest::TonePower(r, 1000, rate), 0.001);

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), after_stop);
}

// A server with a mono microphone (the sine source "mic", 1000 Hz).
class PulseAudioMicrophoneTest : public qvtest::PulseAudioFixture {
 protected:
  PulseAudioMicrophoneTest() { server_options_.sineRate = PulseAudioServer::kRate; }
};

// The source is an input-only device; a capture asked for 2 channels carries its
// one channel on both, a capture in its own format has one.
TEST_F(PulseAudioMicrophoneTest, AMonoSourceCapturedInTwoChannelsFillsBoth) {
  std::vector<AudioDeviceInfo> list;
  ASSERT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].inputName, "Sine source at 1000 Hz [mic]");
  EXPECT_EQ(list[2].outputName, "");
  AudioOutcome outcome = AudioOutcome::kFailed;
  std::unique_ptr<AudioCapture> own = devices_->OpenCapture(list[2].id, 0, &outcome);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Format().channels, 1u);
  std::unique_ptr<AudioCapture> capture = devices_->OpenCapture(list[2].id, 2, &outcome);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->Format().channels, 2u);
  EXPECT_EQ(capture->Format().sampleRate, PulseAudioServer::kRate);

  constexpr size_t kWanted = PulseAudioServer::kRate / 4;
  std::mutex mutex;
  std::vector<float> left;
  std::vector<float> right;
  ASSERT_EQ(capture->Start([&](const AudioCaptureBuffer& buffer) {
    if (buffer.status != 0 || buffer.silence || !buffer.interleaved) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (uint32_t i = 0; i < buffer.frames && left.size() < kWanted; ++i) {
      left.push_back(buffer.data[2 * i]);
      right.push_back(buffer.data[2 * i + 1]);
    }
  }),
            AudioOutcome::kOk);
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return left.size() >= kWanted;
  }));
  ASSERT_EQ(capture->Stop(), AudioOutcome::kOk);
  const double rate = PulseAudioServer::kRate;
  EXPECT_GT(qvtest::TonePower(left, 1000, rate), 0.01);
  EXPECT_GT(qvtest::TonePower(right, 1000, rate), 0.01);
  EXPECT_LT(qvtest::TonePower(left, 1500, rate), 0.001);
  EXPECT_EQ(left, right);
}

// A null sink made at run time becomes a device with its name and description;
// arguments the server would parse as more than a name or a description are
// refused before they reach it.
TEST_F(PulseAudioDevicesTest, ANullSinkBecomesADeviceAndOddArgumentsAreRefused) {
  struct Case {
    const char* name;
    const char* description;
    uint32_t channels;
  };
  for (const Case& c : {Case{"a b", "Loop", 2}, Case{"x", "Lo\"op", 2}, Case{"x", "Lo'op", 2},
                        Case{"x", "Loop sink_name=other", 2}, Case{"", "Loop", 2},
                        Case{"x", "", 2}, Case{"x", "Loop", 0}, Case{"x", "Loop", 1000}}) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.description);
    EXPECT_EQ(devices_->LoadNullSink(c.name, c.description, c.channels), AudioOutcome::kFailed);
  }
  std::vector<AudioDeviceInfo> list;
  ASSERT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
  EXPECT_EQ(list.size(), 2u);

  ASSERT_EQ(devices_->LoadNullSink("extra_loop", "Extra Loop (2ch)", 2), AudioOutcome::kOk);
  ASSERT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].outputName, "Extra Loop (2ch) [extra_loop]");
  EXPECT_EQ(list[2].inputName, "Monitor of Extra Loop (2ch) [extra_loop.monitor]");
}

TEST(PulseAudioNoServerTest, NoServerGivesTheNullDevices) {
  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  char pattern[] = "/tmp/qv-nopulse.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string server = std::string("unix:") + pattern + "/native";
  std::shared_ptr<AudioDevices> devices = OpenAudioDevices(server);
  rmdir(pattern);
  std::vector<AudioDeviceInfo> list;
  EXPECT_EQ(devices->ListDevices(&list), AudioOutcome::kNotAvailable);
  uint32_t device = 0;
  EXPECT_EQ(devices->GetDefaultOutput(&device), AudioOutcome::kNotAvailable);
  EXPECT_EQ(device, kAudioNoDevice);
  AudioOutcome outcome = AudioOutcome::kOk;
  EXPECT_EQ(devices->OpenCapture(0, 0, &outcome), nullptr);
  EXPECT_EQ(outcome, AudioOutcome::kNotAvailable);
  EXPECT_EQ(devices->LoadNullSink("loop", "Loop", 2), AudioOutcome::kNotAvailable);
  EXPECT_TRUE(log.Contains("No PulseAudio server answers"));
}

TEST(PulseConnectionTest, AServerThatRefusesOrStaysSilentIsGivenUpWithItsReason) {
  struct Case {
    const char* name;
    bool listening;  // a socket that accepts and never says a word
    const char* logged;
  };
  const Case cases[] = {
      {"absent", false, "refused the connection"},
      {"silent", true, "did not answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ScratchFolder folder("qv-pulsesock");
    ASSERT_FALSE(folder.path().empty());
    int listener = -1;
    if (c.listening) {
      listener = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(listener, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(folder.File("native").size(), sizeof(address.sun_path));
      std::strcpy(address.sun_path, folder.File("native").c_str());
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ASSERT_EQ(listen(listener, 4), 0);
    }
    qvtest::LogCapture log(talk_base::LS_INFO, true);
    EXPECT_EQ(PulseConnection::Connect("unix:" + folder.File("native"), 300), nullptr);
    EXPECT_TRUE(log.Contains(c.logged)) << "logged: " << ::testing::PrintToString(log.Lines());
    if (listener >= 0) close(listener);
  }
}

// The first greeting has a longer bound than a request: a server that greets a
// second after the request bound is still connected to, on each road that opens
// a connection with its default bound, and the connection serves requests.
TEST(PulseConnectionTest, AServerThatGreetsAfterTheRequestBoundIsConnectedTo) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& server)> opens;
  };
  const Case cases[] = {
      {"Connect",
       [](const std::string& server) {
         std::shared_ptr<PulseConnection> connection = PulseConnection::Connect(server);
         if (connection == nullptr) return false;
         PulseLock lock(connection->loop());
         return pa_context_get_state(connection->context()) == PA_CONTEXT_READY;
       }},
      {"PulseAudioDevices::Open",
       [](const std::string& server) {
         std::shared_ptr<PulseAudioDevices> devices = PulseAudioDevices::Open(server);
         std::vector<AudioDeviceInfo> list;
         return devices != nullptr && devices->ListDevices(&list) == AudioOutcome::kOk &&
                !list.empty();
       }},
  };
  std::string why;
  std::unique_ptr<PulseAudioServer> real = PulseAudioServer::Start(&why);
  if (real == nullptr) GTEST_SKIP() << why;
  const std::string upstream = real->server().substr(std::strlen("unix:"));
  constexpr int kHoldMs = PulseConnection::kTimeoutMs + 1000;
  static_assert(kHoldMs < PulseConnection::kConnectTimeoutMs - 3000,
                "room for the greeting itself on a loaded machine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ScratchFolder folder("qv-pulselate");
    ASSERT_FALSE(folder.path().empty());
    PulseLateGreeter late(folder.File("native"), upstream, kHoldMs);
    ASSERT_TRUE(late.ok());
    qvtest::LogCapture log(talk_base::LS_INFO, true);
    qvtest::Stopwatch watch;
    EXPECT_TRUE(c.opens("unix:" + folder.File("native")))
        << "logged: " << ::testing::PrintToString(log.Lines());
    // The answer came through the late server, after its hold.
    EXPECT_GE(watch.ElapsedMs(), kHoldMs);
  }
}

TEST(SharedAudioDevicesTest, AServerStartedAfterTheFirstAskIsFoundOnTheNext) {
  qvtest::ScratchFolder folder("qv-pulsesock");
  ASSERT_FALSE(folder.path().empty());
  SharedAudioDevices shared("unix:" + folder.File("native"));
  std::vector<AudioDeviceInfo> list;
  {
    qvtest::LogCapture log(talk_base::LS_WARNING, true);
    EXPECT_EQ(shared.Get()->ListDevices(&list), AudioOutcome::kNotAvailable);
    EXPECT_TRUE(log.Contains("No PulseAudio server answers"));
  }
  std::string why;
  std::unique_ptr<PulseAudioServer> server = PulseAudioServer::Start(&why);
  if (server == nullptr) GTEST_SKIP() << why;
  // The server appears where the shared devices look.
  const std::string socket = server->server().substr(std::strlen("unix:"));
  ASSERT_EQ(symlink(socket.c_str(), folder.File("native").c_str()), 0);
  std::shared_ptr<AudioDevices> found = shared.Get();
  EXPECT_EQ(found->ListDevices(&list), AudioOutcome::kOk);
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(shared.Get(), found);
  found.reset();
}

}  // namespace
