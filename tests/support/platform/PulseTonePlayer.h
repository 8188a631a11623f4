// Plays two sines into a sink (empty: the default sink) of a PulseAudio server on a thread of its own, until
// it is destroyed: left and right at their own frequencies, half scale, 2-channel
// float at the given rate. Answers ok() false when the stream cannot be opened.
//
// Threading: made and destroyed on one thread; the destructor joins the player.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class PulseTonePlayer {
 public:
  PulseTonePlayer(const std::string& server, const std::string& sink, unsigned rate,
                  double leftHz, double rightHz);
  ~PulseTonePlayer();
  PulseTonePlayer(const PulseTonePlayer&) = delete;
  PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

  bool ok() const { return stream_ != nullptr; }

 private:
  void Run();

  void* stream_ = nullptr;
  const unsigned rate_;
  const double left_hz_;
  const double right_hz_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The power of the |hz| component of |samples| taken at |rate| (Goertzel), per
// sample squared: a sine of amplitude a gives about a² / 4.
double TonePower(const std::vector<float>& samples, double hz, double rate);

}  // namespace qvtest
