/*
 * Builds sine packets and emits them through SignalDataReady, on the caller's thread through
 * Deliver or on the thread Start creates, which runs Run. Both routes end in DeliverOne, which
 * reads the sample clock under mutex_, fills the channel buffers with the lock released, emits,
 * and then locks again to advance the clock and counters. The package, buffer list and sample
 * buffers are members reused from packet to packet, so deliveries must not overlap. init has to
 * come before a silent packet, whose length is the FrameSize that init sets.
 */
#include "support/media/SyntheticAudioReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/Utilities.h"

namespace qvtest {

namespace {

constexpr double kToneAmplitude = 0.5;

}  // namespace

// Sizes both channel buffers for the largest packet, so DeliverOne never has to grow them: sizes
// {512, 1024} in float give 4096 bytes each. packetSizes must hold at least one entry.
SyntheticAudioReader::SyntheticAudioReader(Options options) : options_(std::move(options)) {
  const int largest = *std::max_element(options_.packetSizes.begin(), options_.packetSizes.end());
  left_.resize(static_cast<size_t>(largest) * BytesPerSample());
  right_.resize(left_.size());
}

// Joins the delivering thread before the members it uses are destroyed.
SyntheticAudioReader::~SyntheticAudioReader() { Stop(); }

bool SyntheticAudioReader::init() {
  m_AudioConfig.CodecID = 0;
  m_AudioConfig.SamplesPerSec = options_.rate;
  m_AudioConfig.BitsPerSample = options_.int16 ? 16 : 32;
  // Options::channels changes only what is reported here and in BlockAlign; DeliverOne fills a
  // left and a right buffer whatever it says.
  m_AudioConfig.Channels = options_.channels;
  m_AudioConfig.BlockAlign = options_.channels * BytesPerSample();
  m_AudioConfig.FrameSize =
      options_.frameSize != 0 ? options_.frameSize : options_.packetSizes.front();
  m_AudioConfig.PCMFormat = options_.int16 ? 1 : 0;
  return options_.initAnswer;
}

void SyntheticAudioReader::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++starts_;
  // A thread that ended at packetLimit is still joinable, so a new run needs a Stop first. The
  // call is counted either way.
  if (options_.delivery == Delivery::kManual || thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SyntheticAudioReader::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops_;
    stop_ = true;
    // The thread is taken out under the lock but joined after it is released, because Run needs
    // mutex_ to see stop_ and return. A second Stop finds no thread to join. A packet handler on
    // the delivering thread must not call this, as the thread would join itself.
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

void SyntheticAudioReader::Run() {
  auto next = std::chrono::steady_clock::now();
  for (int64_t sent = 0; options_.packetLimit == 0 || sent < options_.packetLimit; ++sent) {
    int64_t samples = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (options_.delivery == Delivery::kPaced) {
        // The first deadline is the moment Run began, so the first packet goes at once. A deadline
        // already past does not wait, which lets a late thread catch up.
        changed_.wait_until(lock, next, [&] { return stop_; });
      }
      if (stop_) return;
      // The length is read before DeliverOne, which moves packets_ and silent_next_ on.
      samples = silent_next_ > 0
                    ? m_AudioConfig.FrameSize
                    : options_.packetSizes[static_cast<size_t>(
                          packets_ % static_cast<int64_t>(options_.packetSizes.size()))];
    }
    DeliverOne();
    // Each deadline builds on the previous one, not on the current time, so time spent in handlers
    // does not add up. 512 samples at 48000 Hz add 10666 microseconds.
    next += std::chrono::microseconds(samples * 1000000 / options_.rate);
  }
}

void SyntheticAudioReader::Deliver(int64_t packets) {
  for (int64_t i = 0; i < packets; ++i) DeliverOne();
}

void SyntheticAudioReader::DeliverOne() {
  int64_t start = 0;
  int samples = 0;
  bool silent = false;
  uint32_t first = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_first_stamp_) {
      has_first_stamp_ = true;
      first_stamp_ = options_.firstStamp != 0 ? options_.firstStamp
                                              : static_cast<uint32_t>(GetMillisecondTick());
    }
    first = first_stamp_;
    start = clock_;
    silent = silent_next_ > 0;
    if (silent) {
      --silent_next_;
      samples = m_AudioConfig.FrameSize;
    } else {
      // Silent packets advance packets_ too and so use up a turn: with sizes {512, 480} and packet
      // 0 silent, packet 1 has 480 samples.
      samples = options_.packetSizes[static_cast<size_t>(
          packets_ % static_cast<int64_t>(options_.packetSizes.size()))];
    }
  }
  // Derived from the whole clock, so rounding does not build up: at 48000 Hz, samples 512 and 1024
  // give 10 and 21 ms, where adding 10 per packet would give 20.
  m_AudioPkg.TimeStemp = first + static_cast<uint32_t>(start * 1000 / options_.rate);
  if (silent) {
    m_AudioPkg.Size = 0;
    m_AudioPkg.Data = nullptr;
  } else {
    const int bytes = BytesPerSample();
    for (int i = 0; i < samples; ++i) {
      const float l = LeftAt(start + i);
      const float r = RightAt(start + i);
      if (bytes == 4) {
        std::memcpy(&left_[static_cast<size_t>(i) * 4], &l, 4);
        std::memcpy(&right_[static_cast<size_t>(i) * 4], &r, 4);
      } else {
        const auto li = static_cast<int16_t>(std::lround(l * 32767.0f));
        const auto ri = static_cast<int16_t>(std::lround(r * 32767.0f));
        std::memcpy(&left_[static_cast<size_t>(i) * 2], &li, 2);
        std::memcpy(&right_[static_cast<size_t>(i) * 2], &ri, 2);
      }
    }
    list_.BufferCount = AudioBufferList::kChannelBuffers;
    list_.Buffers[0] = {1, static_cast<uint32_t>(samples * bytes), left_.data()};
    list_.Buffers[1] = {1, static_cast<uint32_t>(samples * bytes), right_.data()};
    // Size is the byte count of one channel, not of both: 512 float samples give 2048.
    m_AudioPkg.Size = list_.Buffers[0].ByteSize;
    m_AudioPkg.Data = &list_;
  }
  // Emitted without the lock, so a handler may call the controls and counters. They move on only
  // afterwards: a handler does not yet see its own packet counted, and WaitForPackets wakes once
  // the emission has returned.
  SignalDataReady.emit(1, &m_AudioPkg);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ += samples;
    if (!silent) real_samples_ += samples;
    ++packets_;
  }
  changed_.notify_all();
}

void SyntheticAudioReader::SilenceNext(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_next_ += count;
}

void SyntheticAudioReader::ReportState(int code) { SignalStateChanged.emit(this, code); }

int64_t SyntheticAudioReader::PacketsDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

int64_t SyntheticAudioReader::RealSamplesDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return real_samples_;
}

int64_t SyntheticAudioReader::ClockSamples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_;
}

bool SyntheticAudioReader::WaitForPackets(int64_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return packets_ >= count; });
}

int SyntheticAudioReader::StartCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

int SyntheticAudioReader::StopCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

// Until the first packet fixes first_stamp_ the base is 0, so the result is then only the offset
// in milliseconds.
uint32_t SyntheticAudioReader::StampOf(int64_t sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_stamp_ + static_cast<uint32_t>(sample * 1000 / options_.rate);
}

float SyntheticAudioReader::LeftAt(int64_t sample) const {
  return static_cast<float>(kToneAmplitude * std::sin(2.0 * std::numbers::pi * kLeftToneHz *
                                                      static_cast<double>(sample) / options_.rate));
}

float SyntheticAudioReader::RightAt(int64_t sample) const {
  return static_cast<float>(kToneAmplitude * std::sin(2.0 * std::numbers::pi * kRightToneHz *
                                                      static_cast<double>(sample) / options_.rate));
}

}  // namespace qvtest
