// Watches a halted feature's slice-0 channel for its end. Once the producer is
// gone nothing reads or writes the feature's channels, so a receiver that carries
// out the stop by closing them would go unnoticed until this side's bound: the
// watch reads (and drops) whatever still comes and calls |ended| once when the
// channel ends, whoever closed it.
//
// Threading: a thread of its own ("QVChannelWatch") reads the stream in steps of
// kPollMs; |ended| runs there and must only post. The destructor ends the thread
// (within a step) and waits for it: the owner destroys the watch before the
// stream goes.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QVStream;

class FeatureChannelWatch {
 public:
  static constexpr int kPollMs = 200;

  // |stream| (not owned) outlives the watch.
  FeatureChannelWatch(QVStream* stream, std::function<void()> ended);
  ~FeatureChannelWatch();
  FeatureChannelWatch(const FeatureChannelWatch&) = delete;
  FeatureChannelWatch& operator=(const FeatureChannelWatch&) = delete;

 private:
  void Run();

  QVStream* const stream_;
  const std::function<void()> ended_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
