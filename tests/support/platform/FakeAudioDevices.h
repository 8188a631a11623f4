// AudioDevices of a test's own making: a device list, the two defaults, failures
// on demand, and captures in a given format (in the channel count asked for, when
// one is) that the test feeds by hand (its thread then plays the capture thread).
// Every default change is recorded. LoadNullSink adds an output device named
// "<description> [<name>]" (as PulseAudio names it) unless told to fail.
//
// Threading: the state has a mutex; Feed calls the callback without it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AudioDevices.h"

namespace qvtest {

class FakeAudioDevices : public AudioDevices {
 public:
  struct Change {
    bool input;
    uint32_t device;
    bool operator==(const Change& other) const = default;
  };

  // Device setup (before use).
  void Add(uint32_t id, std::string inputName, std::string outputName);
  void SetDefaults(uint32_t input, uint32_t output);
  void SetFormat(uint32_t rate, uint32_t channels, uint32_t maxFrames = 512);
  void FailList(bool fail) { fail_list_ = fail; }
  void FailSetInput(bool fail) { fail_set_input_ = fail; }
  void FailSetOutput(bool fail) { fail_set_output_ = fail; }
  void FailLoadNullSink(bool fail);

  AudioOutcome ListDevices(std::vector<AudioDeviceInfo>* devices) override;
  AudioOutcome GetDefaultInput(uint32_t* device) override;
  AudioOutcome GetDefaultOutput(uint32_t* device) override;
  AudioOutcome SetDefaultInput(uint32_t device) override;
  AudioOutcome SetDefaultOutput(uint32_t device) override;
  std::unique_ptr<AudioCapture> OpenCapture(uint32_t device, uint32_t channels,
                                            AudioOutcome* outcome) override;
  AudioOutcome LoadNullSink(const std::string& sinkName, const std::string& description,
                            uint32_t channels) override;
  // The sink names of every LoadNullSink call, failed ones included.
  std::vector<std::string> NullSinkCalls();

  uint32_t DefaultInput();
  uint32_t DefaultOutput();
  std::vector<Change> Changes();
  // The device of the last capture opened; kAudioNoDevice when none.
  uint32_t CaptureDevice();
  // The channel count the last capture was asked for (0: the device's own).
  uint32_t CaptureChannelsAsked();
  // Delivers |buffer| to the running capture's callback; false when none runs.
  bool Feed(const AudioCaptureBuffer& buffer);
  bool CaptureRunning();

 private:
  class Capture;

  std::mutex mutex_;
  std::vector<AudioDeviceInfo> devices_;
  uint32_t default_in_ = kAudioNoDevice;
  uint32_t default_out_ = kAudioNoDevice;
  AudioCaptureFormat format_{48000, 2, 32, 512};
  bool fail_list_ = false;
  bool fail_set_input_ = false;
  bool fail_set_output_ = false;
  bool fail_load_ = false;
  std::vector<std::string> null_sinks_;
  std::vector<Change> changes_;
  uint32_t capture_device_ = kAudioNoDevice;
  uint32_t capture_channels_ = 0;
  AudioCapture::Callback callback_;
};

}  // namespace qvtest
