// An AudioReader that plays two sines instead of capturing: 440 Hz on the left and
// 660 Hz on the right (kLeftToneHz, kRightToneHz) at half scale, as 32-bit float
// (PCMFormat 0) or 16-bit integers (PCMFormat 1), one buffer per channel in the
// buffer-list layout (AudioBufferList.h), at any rate and packet size (sizes are
// taken in turn from Options::packetSizes, so odd and mixed sizes are easy).
//
// Stamps come from its own sample clock: first stamp + samples delivered × 1000 /
// rate (32-bit, wrapping), the first stamp being Options::firstStamp or the
// wall-clock tick at the first packet. A silent packet (Size 0, Data null) stands
// for FrameSize samples: the clock and the sines' phase go on by that much.
//
// Delivery:
//   - kManual: Start and Stop only count; the test delivers with Deliver on its own
//     thread, which then plays the platform's audio thread;
//   - kFullSpeed / kPaced: Start starts a delivering thread of its own that sends
//     packets back to back, or each at its time on the monotonic clock, until Stop
//     or Options::packetLimit packets. Stop joins it: after Stop returns no packet
//     arrives.
// The test can make the next packets silent (SilenceNext), make init answer false
// (Options::initAnswer), and emit a state report (ReportState, e.g. 1007).
//
// Threading: packets are emitted by one thread at a time (the delivering thread, or
// the test's in kManual). Controls and observations are safe from any thread; the
// state has a mutex that is not held while a packet is emitted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "media/AudioBufferList.h"
#include "media/AudioReader.h"

namespace qvtest {

inline constexpr double kLeftToneHz = 440.0;
inline constexpr double kRightToneHz = 660.0;

class SyntheticAudioReader : public AudioReader {
 public:
  enum class Delivery { kManual, kFullSpeed, kPaced };
  struct Options {
    int32_t rate = 48000;
    // Samples per channel of successive packets, taken in turn.
    std::vector<int> packetSizes = {512};
    // 16-bit integers (PCMFormat 1) instead of float.
    bool int16 = false;
    // What the AudioConfig reports.
    int32_t channels = 2;
    // 0: the first packet size.
    int32_t frameSize = 0;
    bool initAnswer = true;
    Delivery delivery = Delivery::kManual;
    // Packets the delivering thread sends at most; 0 without limit.
    int64_t packetLimit = 0;
    // 0: the wall-clock tick at the first packet.
    uint32_t firstStamp = 0;
  };

  explicit SyntheticAudioReader(Options options);
  ~SyntheticAudioReader() override;

  // Fills the AudioConfig and answers Options::initAnswer.
  bool init() override;
  void Start() override;
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}

  // Delivers |packets| packets on the calling thread (kManual, or before Start).
  void Deliver(int64_t packets);
  // The next |count| packets are silent.
  void SilenceNext(int count);
  // Emits (this, code) on SignalStateChanged from the calling thread.
  void ReportState(int code);

  int64_t PacketsDelivered();
  // Real samples per channel delivered (silent packets not counted).
  int64_t RealSamplesDelivered();
  // Samples per channel the clock has gone on by (silent packets counted).
  int64_t ClockSamples();
  bool WaitForPackets(int64_t count, int timeoutMs);
  int StartCount();
  int StopCount();

  // The stamp of sample |sample| of the clock.
  uint32_t StampOf(int64_t sample);
  // The expected left and right values of clock sample |sample|, as floats in ±1.0.
  float LeftAt(int64_t sample) const;
  float RightAt(int64_t sample) const;
  int BytesPerSample() const { return options_.int16 ? 2 : 4; }

 private:
  void DeliverOne();
  void Run();

  const Options options_;
  std::vector<uint8_t> left_;
  std::vector<uint8_t> right_;
  AudioBufferList list_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;             // guarded by mutex_
  bool has_first_stamp_ = false;  // guarded by mutex_
  uint32_t first_stamp_ = 0;      // guarded by mutex_
  int64_t clock_ = 0;             // guarded by mutex_
  int64_t real_samples_ = 0;      // guarded by mutex_
  int64_t packets_ = 0;           // guarded by mutex_
  int silent_next_ = 0;           // guarded by mutex_
  int starts_ = 0;                // guarded by mutex_
  int stops_ = 0;                 // guarded by mutex_
  std::thread thread_;
};

}  // namespace qvtest
