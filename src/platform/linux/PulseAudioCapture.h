// A capture of one PulseAudio source (for a sink's sound: its monitor) as
// interleaved 32-bit float at the source's rate and channel count. Gaps in the
// source's stream arrive as silence. Each callback carries at most
// Format().maxFrames frames, straight from the server's memory (nothing is
// allocated per buffer on our side).
//
// Threading: the callback runs on the connection's loop thread with the loop's
// lock held; Start and Stop take that lock, so they must not be called from the
// callback. After Stop returns no callback runs.
#pragma once

#include <memory>
#include <string>

#include "platform/AudioDevices.h"
#include "platform/linux/PulseConnection.h"

class PulseAudioCapture : public AudioCapture {
 public:
  // Fragment the server is asked for, in frames.
  static constexpr uint32_t kFragmentFrames = 512;

  PulseAudioCapture(std::shared_ptr<PulseConnection> connection, std::string source,
                    const AudioCaptureFormat& format);
  ~PulseAudioCapture() override;

  const AudioCaptureFormat& Format() const override { return format_; }
  AudioOutcome Start(Callback callback) override;
  AudioOutcome Stop() override;

  // The loop thread's side (stream callbacks).
  void OnReadable();
  void OnStreamState();

 private:
  void Deliver(const float* data, uint32_t frames);
  void DeliverError(int status);
  // Under the loop's lock.
  void ReleaseStreamLocked();

  const std::shared_ptr<PulseConnection> connection_;
  const std::string source_;
  const AudioCaptureFormat format_;
  // Under the loop's lock.
  pa_stream* stream_ = nullptr;
  Callback callback_;
  PulseConnection::Waiter* ready_ = nullptr;
};
