#include "platform/AudioDevices.h"

#include <mutex>

#include "base/Logging.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/null/NullAudioDevices.h"

AudioOutcome AudioDevices::LoadNullSink(const std::string&, const std::string&, uint32_t) {
  return AudioOutcome::kNotAvailable;
}

std::shared_ptr<AudioDevices> OpenAudioDevices(const std::string& server) {
  std::shared_ptr<AudioDevices> devices = PulseAudioDevices::Open(server);
  if (devices != nullptr) return devices;
  LOG(LS_WARNING) << "No PulseAudio server answers"
                  << (server.empty() ? std::string() : " at \"" + server + "\"")
                  << ": sound devices and capture are not available";
  return std::make_shared<NullAudioDevices>();
}

std::shared_ptr<AudioDevices> DefaultAudioDevices() {
  static std::mutex mutex;
  // Never destroyed: a reader may stop while the process ends.
  static std::shared_ptr<AudioDevices>* devices = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (devices == nullptr) devices = new std::shared_ptr<AudioDevices>(OpenAudioDevices(""));
  return *devices;
}
