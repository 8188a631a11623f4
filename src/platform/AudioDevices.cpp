/*
 * Chooses between PulseAudio and the null devices. Both ways in try PulseAudioDevices::Open first;
 * OpenAudioDevices asks at each call, while SharedAudioDevices keeps the first server that
 * answers.
 */
#include "platform/AudioDevices.h"

#include <mutex>

#include "base/Logging.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/null/NullAudioDevices.h"

AudioOutcome AudioDevices::LoadNullSink(const std::string&, const std::string&, uint32_t) {
  return AudioOutcome::kNotAvailable;
}

namespace {

std::shared_ptr<AudioDevices> NoServerDevices(const std::string& server) {
  LOG(LS_WARNING) << "No PulseAudio server answers"
                  << (server.empty() ? std::string() : " at \"" + server + "\"")
                  << ": sound devices and capture are not available";
  return std::make_shared<NullAudioDevices>();
}

}  // namespace

std::shared_ptr<AudioDevices> OpenAudioDevices(const std::string& server) {
  std::shared_ptr<AudioDevices> devices = PulseAudioDevices::Open(server);
  if (devices != nullptr) return devices;
  return NoServerDevices(server);
}

std::shared_ptr<AudioDevices> SharedAudioDevices::Get() {
  // Held while the server is asked, so callers arriving together share one successful answer
  // instead of each opening their own.
  std::lock_guard<std::mutex> lock(mutex_);
  if (answered_ != nullptr) return answered_;
  answered_ = PulseAudioDevices::Open(server_);
  if (answered_ != nullptr) return answered_;
  // Not stored in answered_, as that would stop later calls from asking again.
  return NoServerDevices(server_);
}

std::shared_ptr<AudioDevices> DefaultAudioDevices() {
  // Never destroyed: a reader may stop while the process ends.
  static SharedAudioDevices* devices = new SharedAudioDevices("");
  // C++ initialises the static once even when several threads call first, so all share one object.
  return devices->Get();
}
