/*
 * Produces a known stereo tone and measures tones in samples. The constructor opens the stream and
 * only then starts the thread, which computes and writes chunks until the stop flag is set or a
 * write fails; TonePower stands apart and keeps no state.
 */
#include "support/platform/PulseTonePlayer.h"

#include <pulse/simple.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace qvtest {

PulseTonePlayer::PulseTonePlayer(const std::string& server, const std::string& sink,
                                 unsigned rate, double leftHz, double rightHz)
    : rate_(rate), left_hz_(leftHz), right_hz_(rightHz) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = rate;
  spec.channels = 2;
  int error = 0;
  stream_ = pa_simple_new(server.c_str(), "QV test tone", PA_STREAM_PLAYBACK,
                          sink.empty() ? nullptr : sink.c_str(),
                          "tone", &spec, nullptr, nullptr, &error);
  if (stream_ != nullptr) thread_ = std::thread([this] { Run(); });
}

PulseTonePlayer::~PulseTonePlayer() {
  // The order matters: the flag ends the loop, the join waits out a write in progress, and only
  // then can the stream the thread uses be freed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (stream_ != nullptr) pa_simple_free(static_cast<pa_simple*>(stream_));
}

void PulseTonePlayer::Run() {
  // 10 ms a write; the server's buffer paces the writes at the sink's speed.
  const unsigned frames = rate_ / 100;
  std::vector<float> chunk(static_cast<size_t>(frames) * 2);
  // Counts on across chunks, so each sine continues in phase from one write to the next; at 48000
  // Hz a chunk is 480 frames.
  uint64_t sample = 0;
  while (!stop_) {
    for (unsigned i = 0; i < frames; ++i, ++sample) {
      const double t = static_cast<double>(sample) / rate_;
      chunk[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * left_hz_ * t));
      chunk[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * right_hz_ * t));
    }
    int error = 0;
    if (pa_simple_write(static_cast<pa_simple*>(stream_), chunk.data(),
                        chunk.size() * sizeof(float), &error) < 0) {
      return;
    }
  }
}

double TonePower(const std::vector<float>& samples, double hz, double rate) {
  if (samples.empty()) return 0;
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0;
  double s2 = 0;
  for (float x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(samples.size());
  // Dividing by n squared takes the length out of the result: a sine of amplitude 0.5 gives about
  // 0.0625.
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

}  // namespace qvtest
