/*
 * Keeps one text setting for the reader, copied in and out under a mutex because a std::string
 * must not be read while another thread assigns it.
 */
#include "features/SFAudioReaderConfiguration.h"

SFAudioReaderConfiguration::SFAudioReaderConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_VSP_System_Sound_Output, QVObj(""));
}

SFAudioReaderConfiguration::~SFAudioReaderConfiguration() {
  RemoveProperty(QV_VSP_System_Sound_Output);
}

std::string SFAudioReaderConfiguration::SystemSoundOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made before the lock is released, so a later change does not touch the caller's
  // string.
  return output_;
}

void SFAudioReaderConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key != QV_VSP_System_Sound_Output) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The type is tested first, so ToCString is called for text only.
  output_ = value.GetType() == OT_STR ? value.ToCString() : "";
}

SFAudioReaderConfiguration* SFAudioReaderConfiguration::Instance() {
  static SFAudioReaderConfiguration* instance = new SFAudioReaderConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first reader reaches it.
[[maybe_unused]] SFAudioReaderConfiguration* const g_sf_audio_reader_configuration =
    SFAudioReaderConfiguration::Instance();
}  // namespace
