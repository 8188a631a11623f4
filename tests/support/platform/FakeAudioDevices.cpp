/*
 * Plays the platform's audio devices from memory. A test fills the device list and the defaults,
 * the code under test opens a capture and starts it with a callback, and Feed then hands buffers
 * to that callback. The callback is kept in the owner and not in the capture, so Feed and
 * CaptureRunning need no capture object. Changes of the defaults and null sink requests are logged
 * for later checks.
 */
#include "support/platform/FakeAudioDevices.h"

#include <algorithm>

namespace qvtest {

// A thin handle on its owner, which must outlive it: even the destructor locks the owner's mutex.
// All captures of one owner share a single callback slot, so a second Start replaces the first
// callback and a Stop on either clears it.
class FakeAudioDevices::Capture : public AudioCapture {
 public:
  Capture(FakeAudioDevices* owner, AudioCaptureFormat format) : owner_(owner), format_(format) {}
  ~Capture() override { Stop(); }
  const AudioCaptureFormat& Format() const override { return format_; }
  AudioOutcome Start(Callback callback) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->callback_ = std::move(callback);
    return AudioOutcome::kOk;
  }
  AudioOutcome Stop() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->callback_ = nullptr;
    return AudioOutcome::kOk;
  }

 private:
  FakeAudioDevices* const owner_;
  const AudioCaptureFormat format_;
};

void FakeAudioDevices::Add(uint32_t id, std::string inputName, std::string outputName) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back({id, std::move(inputName), std::move(outputName)});
}

// Sets the starting point without an entry in changes_, so that Changes shows only what came
// through the interface.
void FakeAudioDevices::SetDefaults(uint32_t input, uint32_t output) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_in_ = input;
  default_out_ = output;
}

void FakeAudioDevices::SetFormat(uint32_t rate, uint32_t channels, uint32_t maxFrames) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_.sampleRate = rate;
  format_.channels = channels;
  format_.maxFrames = maxFrames;
}

// On a forced failure |devices| is left as the caller passed it.
AudioOutcome FakeAudioDevices::ListDevices(std::vector<AudioDeviceInfo>* devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_list_) return AudioOutcome::kFailed;
  *devices = devices_;
  return AudioOutcome::kOk;
}

// The output is written in both cases; with no default it receives kAudioNoDevice along with the
// failure.
AudioOutcome FakeAudioDevices::GetDefaultInput(uint32_t* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  *device = default_in_;
  return default_in_ == kAudioNoDevice ? AudioOutcome::kFailed : AudioOutcome::kOk;
}

AudioOutcome FakeAudioDevices::GetDefaultOutput(uint32_t* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  *device = default_out_;
  return default_out_ == kAudioNoDevice ? AudioOutcome::kFailed : AudioOutcome::kOk;
}

// A forced failure changes neither the default nor the log. The id is not looked up in the device
// list, so an unknown one is accepted.
AudioOutcome FakeAudioDevices::SetDefaultInput(uint32_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_set_input_) return AudioOutcome::kFailed;
  default_in_ = device;
  changes_.push_back({true, device});
  return AudioOutcome::kOk;
}

AudioOutcome FakeAudioDevices::SetDefaultOutput(uint32_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_set_output_) return AudioOutcome::kFailed;
  default_out_ = device;
  changes_.push_back({false, device});
  return AudioOutcome::kOk;
}

std::unique_ptr<AudioCapture> FakeAudioDevices::OpenCapture(uint32_t device, uint32_t channels,
                                                            AudioOutcome* outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const AudioDeviceInfo& info : devices_) {
    // An empty input name marks a device that cannot record, so it is passed over even when its id
    // matches.
    if (info.id == device && !info.inputName.empty()) {
      capture_device_ = device;
      capture_channels_ = channels;
      *outcome = AudioOutcome::kOk;
      // The override works on a copy: with a 2-channel format, asking for 1 gives this capture 1,
      // asking for 0 keeps 2, and format_ stays as set.
      AudioCaptureFormat format = format_;
      if (channels != 0) format.channels = channels;
      // Built while mutex_ is held, so the constructor of Capture must not take the lock itself.
      return std::make_unique<Capture>(this, format);
    }
  }
  *outcome = AudioOutcome::kFailed;
  return nullptr;
}

uint32_t FakeAudioDevices::DefaultInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_in_;
}

uint32_t FakeAudioDevices::DefaultOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_out_;
}

std::vector<FakeAudioDevices::Change> FakeAudioDevices::Changes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

uint32_t FakeAudioDevices::CaptureDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_device_;
}

uint32_t FakeAudioDevices::CaptureChannelsAsked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_channels_;
}

bool FakeAudioDevices::CaptureRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(callback_);
}

// The callback is copied under the lock and called after its release. std::mutex is not recursive,
// so a callback that stops its capture or asks for a default would otherwise block on itself.
bool FakeAudioDevices::Feed(const AudioCaptureBuffer& buffer) {
  AudioCapture::Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (!callback) return false;
  callback(buffer);
  return true;
}

void FakeAudioDevices::FailLoadNullSink(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_load_ = fail;
}

AudioOutcome FakeAudioDevices::LoadNullSink(const std::string& sinkName,
                                            const std::string& description, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the failure check, so a refused request still counts as a call.
  null_sinks_.push_back(sinkName);
  if (fail_load_) return AudioOutcome::kFailed;
  // The new id lies above all existing ones and is at least 1000: an empty list gives 1000, while
  // a highest id of 1200 gives 1201.
  uint32_t id = 1000;
  for (const AudioDeviceInfo& device : devices_) id = std::max(id, device.id + 1);
  // The new device also gets an input name for its monitor, so OpenCapture can record from it.
  // With description "Mix" and sink "s1" the output is "Mix [s1]" and the input "Monitor of Mix
  // [s1.monitor]".
  devices_.push_back({id, "Monitor of " + description + " [" + sinkName + ".monitor]",
                      description + " [" + sinkName + "]"});
  return AudioOutcome::kOk;
}

std::vector<std::string> FakeAudioDevices::NullSinkCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return null_sinks_;
}

}  // namespace qvtest
