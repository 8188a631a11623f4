/*
 * Keeps the producer's stage names as string properties that a notification can overwrite. The
 * constructor seeds the keys, changes arrive through OnNotification (SetName takes the same path),
 * and Name reads them back under the same mutex, so a reader gets either the old value or the new
 * one in full.
 */
#include "media/VideoStreamProducerConfiguration.h"

VideoStreamProducerConfiguration::VideoStreamProducerConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  for (const char* key : {QV_VSP_VSAudioReader_Name, QV_VSP_VSAudioEncoder_Name,
                          QV_VSP_VSVideoReader_Name, QV_VSP_VSVideoEncoder_Name,
                          QV_VSP_VSPFilter_Name, QV_VSP_VSMainTransmitter_Name}) {
    AddProperty(key, QVObj(std::string(kVSPDefaultStageName)));
  }
  for (const char* key :
       {QV_VSP_VSMUXER_Name, QV_VSP_VSExtransmitter_Name1, QV_VSP_VSExtransmitter_Name2}) {
    AddProperty(key, QVObj(std::string()));
  }
}

void VideoStreamProducerConfiguration::OnNotification(const std::string& name, Map& info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  QVConfigurable::OnNotification(name, info);
}

std::string VideoStreamProducerConfiguration::Name(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Map* properties = GetProperties();
  auto it = properties->find(key);
  // An unknown key and a value that is not text both come back as "", so the caller sees them as
  // "no stage".
  if (it == properties->end() || it->second.GetType() != OT_STR) return std::string();
  return it->second.ToString();
}

void VideoStreamProducerConfiguration::SetName(const std::string& key, const std::string& value) {
  Map info{{"VALUE", QVObj(value)}};
  OnNotification(key, info);
}

VideoStreamProducerConfiguration* VideoStreamProducerConfiguration::Instance() {
  // Created on first use and not deleted, so it stays valid while other statics are destroyed at
  // exit.
  static VideoStreamProducerConfiguration* instance = new VideoStreamProducerConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first producer reaches it.
[[maybe_unused]] VideoStreamProducerConfiguration* const g_vsp_configuration =
    VideoStreamProducerConfiguration::Instance();
}  // namespace
