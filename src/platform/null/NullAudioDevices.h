// The audio devices where no sound server answers: no devices, nothing available.
#pragma once

#include "platform/AudioDevices.h"

// Stands in for real audio devices by giving kNotAvailable as the outcome of every call, so
// callers need no separate path for a machine without sound. The setters ignore the device they
// are given, and the object holds no state.
class NullAudioDevices : public AudioDevices {
 public:
  AudioOutcome ListDevices(std::vector<AudioDeviceInfo>* devices) override;
  AudioOutcome GetDefaultInput(uint32_t* device) override;
  AudioOutcome GetDefaultOutput(uint32_t* device) override;
  AudioOutcome SetDefaultInput(uint32_t) override { return AudioOutcome::kNotAvailable; }
  AudioOutcome SetDefaultOutput(uint32_t) override { return AudioOutcome::kNotAvailable; }
  std::unique_ptr<AudioCapture> OpenCapture(uint32_t device, uint32_t channels,
                                            AudioOutcome* outcome) override;
};
