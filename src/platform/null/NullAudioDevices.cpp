/*
 * Resets each output before answering kNotAvailable, so a caller that reads the result anyway
 * finds an empty list, kAudioNoDevice or a null capture. The output pointers are written unchecked
 * and must not be null.
 */
#include "platform/null/NullAudioDevices.h"

AudioOutcome NullAudioDevices::ListDevices(std::vector<AudioDeviceInfo>* devices) {
  devices->clear();
  return AudioOutcome::kNotAvailable;
}

AudioOutcome NullAudioDevices::GetDefaultInput(uint32_t* device) {
  *device = kAudioNoDevice;
  return AudioOutcome::kNotAvailable;
}

AudioOutcome NullAudioDevices::GetDefaultOutput(uint32_t* device) {
  *device = kAudioNoDevice;
  return AudioOutcome::kNotAvailable;
}

std::unique_ptr<AudioCapture> NullAudioDevices::OpenCapture(uint32_t, uint32_t,
                                                            AudioOutcome* outcome) {
  *outcome = AudioOutcome::kNotAvailable;
  return nullptr;
}
