/*
 * Drains a halted stream on its own thread until a read returns something other than success or
 * block, then reports the end once.
 */
#include "features/FeatureChannelWatch.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/Logging.h"
#include "domain/QVStream.h"

FeatureChannelWatch::FeatureChannelWatch(QVStream* stream, std::function<void()> ended)
    : stream_(stream), ended_(std::move(ended)) {
  thread_ = std::thread([this] { Run(); });
}

FeatureChannelWatch::~FeatureChannelWatch() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void FeatureChannelWatch::Run() {
  pthread_setname_np(pthread_self(), "QVChannelWatch");
  uint8_t dropped[64];
  while (!stop_.load()) {
    const auto began = std::chrono::steady_clock::now();
    size_t read = 0;
    int error = 0;
    const talk_base::StreamResult result =
        stream_->ReadWithTimeout(dropped, sizeof(dropped), &read, &error, 0, kPollMs * 1000);
    // A stop set during the read suppresses the report, even if the channel ended in that same
    // read.
    if (stop_.load()) return;
    if (result == talk_base::SR_SUCCESS) continue;
    if (result == talk_base::SR_BLOCK) {
      // A held stream answers at once: wait out the step instead of spinning.
      if (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(kPollMs / 2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      }
      continue;
    }
    LOG(LS_INFO) << "The halted feature's channel ended (" << error << ")";
    ended_();
    return;
  }
}
