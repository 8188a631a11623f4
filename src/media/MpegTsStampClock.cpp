/*
 * Derives both streams' stamps from shared state under one lock: audio advances by a fixed count
 * per call, while video adds elapsed time to the last audio stamp, or runs on elapsed time alone
 * without audio.
 */
#include "media/MpegTsStampClock.h"

#include "base/TimeUtils.h"

namespace {
constexpr int64_t kTsTicksPerSecond = 90000;

// Multiplying before dividing keeps the fraction of a second; the result is truncated, so 33333 us
// gives 2999 ticks.
int64_t MicrosToTsTicks(int64_t micros) { return micros * kTsTicksPerSecond / 1000000; }
}  // namespace

void MpegTsStampClock::Reset(int32_t audioFrameTicks, int64_t videoFrameTicks) {
  std::lock_guard<std::recursive_mutex> lock(stamp_lock_);
  audio_frame_ticks_ = audioFrameTicks;
  video_frame_ticks_ = videoFrameTicks > 0 ? videoFrameTicks : 0;
  last_audio_ = -1;
  next_audio_ = 0;
  last_audio_time_us_ = 0;
  last_video_ = 0;
  video_started_ = false;
  first_video_time_us_ = 0;
}

int64_t MpegTsStampClock::AudioStamp() {
  std::lock_guard<std::recursive_mutex> lock(stamp_lock_);
  last_audio_ = next_audio_;
  next_audio_ += audio_frame_ticks_;
  last_audio_time_us_ = talk_base::TimeMicros();
  return last_audio_;
}

int64_t MpegTsStampClock::VideoStamp() {
  std::lock_guard<std::recursive_mutex> lock(stamp_lock_);
  const int64_t now = talk_base::TimeMicros();
  int64_t candidate = 0;
  if (audio_frame_ticks_ <= 0) {
    if (!video_started_) {
      video_started_ = true;
      first_video_time_us_ = now;
      last_video_ = 0;
      return 0;
    }
    candidate = MicrosToTsTicks(now - first_video_time_us_);
  } else {
    // Zero here means no AudioStamp call since Reset; last_video_ stays untouched, so repeated
    // early packets all get 0.
    if (next_audio_ == 0) return 0;
    const int64_t elapsed = MicrosToTsTicks(now - last_audio_time_us_);
    candidate = elapsed > next_audio_ - last_audio_ ? next_audio_ : last_audio_ + elapsed;
  }
  int64_t step = kMinVideoStep;
  if (video_frame_ticks_ > 0) {
    step = video_frame_ticks_;
    // With a step of 3000, a candidate of 4600 becomes 6100 / 3000 * 3000 = 6000.
    candidate = (candidate + step / 2) / step * step;
  }
  // At least one step past the last stamp, also when the clock moved on by less.
  if (candidate < last_video_ + step) candidate = last_video_ + step;
  last_video_ = candidate;
  return candidate;
}
