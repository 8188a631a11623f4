// The 90 kHz decoding stamps of an MPEG-TS recording (the muxer stage and the A/V
// writer share them).
//
// With an audio stream, audio leads: the first audio frame carries 0 and each one
// after it one frame duration more; a video packet takes the last audio stamp plus
// the time since it was taken (at most the next audio stamp), at least 10 ticks
// after the previous video stamp; before the first audio frame video carries 0.
// Without an audio stream, video stamps are the 90 kHz time since the first video
// packet, strictly increasing.
//
// Given the video frame duration, video stamps fall on its grid (rounded to the
// nearest multiple, at least one frame after the previous stamp): players and
// transcoders count frames at the frame rate, and two stamps closer than a frame
// would land on one frame time there.
//
// Threading: every call is safe from any thread; the state is under the stamp lock.
#pragma once

#include <cstdint>
#include <mutex>

class MpegTsStampClock {
 public:
  // The least step between two video stamps without a frame duration.
  static constexpr int64_t kMinVideoStep = 10;

  // Starts over: |audioFrameTicks| is the duration of one audio frame, 0 for a
  // recording without audio; |videoFrameTicks| that of a video frame, 0 for none.
  void Reset(int32_t audioFrameTicks, int64_t videoFrameTicks);
  int64_t AudioStamp();
  int64_t VideoStamp();

 private:
  std::recursive_mutex stamp_lock_;
  int32_t audio_frame_ticks_ = 0;   // guarded by stamp_lock_
  int64_t video_frame_ticks_ = 0;   // guarded by stamp_lock_
  int64_t last_audio_ = -1;         // guarded by stamp_lock_
  int64_t next_audio_ = 0;          // guarded by stamp_lock_
  int64_t last_audio_time_us_ = 0;  // guarded by stamp_lock_
  int64_t last_video_ = 0;          // guarded by stamp_lock_
  bool video_started_ = false;      // guarded by stamp_lock_
  int64_t first_video_time_us_ = 0; // guarded by stamp_lock_
};
