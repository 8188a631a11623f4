/*
 * Builds the two default option maps, registers each under its set name at construction, and hands
 * copies of the sets to the encoder. A posted map comes in through OnNotification and is read back
 * through CopyOptionSet; both take the same mutex, so a reader gets a set as it was before a post
 * or after it, not halfway.
 */
#include "media/VSVideoEncoderx264Configuration.h"

#include <cstdint>

VSVideoEncoderx264Configuration::VSVideoEncoderx264Configuration(NotificationManager* manager)
    : QVConfigurable_Set(manager) {
  AddOptionSet(QV_VS_VideoEncoder_OptionSet_QVPlayer, DefaultQVPlayerSet());
  AddOptionSet(QV_VS_VideoEncoder_OptionSet_OEM, DefaultOEMSet());
}

VSVideoEncoderx264Configuration::~VSVideoEncoderx264Configuration() {
  // Waits for a post or a copy that is under way before the sets are taken out.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RemoveProperty(QV_VS_VideoEncoder_OptionSet_QVPlayer);
  RemoveProperty(QV_VS_VideoEncoder_OptionSet_OEM);
}

Map VSVideoEncoderx264Configuration::DefaultQVPlayerSet() {
  // The typed constants fix what each QVObj holds: a float for the two factors and rf_constant, an
  // int32_t for the other options, unsigned for the flags.
  const int32_t none = -1;
  const float none_f = -1.0f;
  return Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0})},
             {QV_VS_VideoEncoder_Option_RateControl, QVObj(none)},
             {QV_VS_VideoEncoder_Option_BitRate, QVObj(none)},
             {QV_VS_VideoEncoder_Option_QP, QVObj(none)},
             {QV_VS_VideoEncoder_Option_ip_factor, QVObj(none_f)},
             {QV_VS_VideoEncoder_Option_pb_factor, QVObj(none_f)},
             {QV_VS_VideoEncoder_Option_rf_constant, QVObj(none_f)},
             {QV_VS_VideoEncoder_Option_vbv_buffer_size, QVObj(none)},
             {QV_VS_VideoEncoder_Option_vbv_max_bitrate, QVObj(none)},
             {QV_VS_VideoEncoder_Option_intra_refresh, QVObj(none)},
             {QV_VS_VideoEncoder_Option_deblocking, QVObj(none)},
             {QV_VS_VideoEncoder_Option_bSliceThread, QVObj(none)},
             {QV_VS_VideoEncoder_Option_nThread, QVObj(none)},
             {QV_VS_VideoEncoder_Option_Tune, QVObj(none)},
             {QV_VS_VideoEncoder_Option_Speed, QVObj(none)},
             {QV_VS_VideoEncoder_Option_Profile, QVObj(none)}};
}

Map VSVideoEncoderx264Configuration::DefaultOEMSet() {
  return Map{{QV_VS_VideoEncoder_Option_Flags, QVObj(uint32_t{0})},
             {QV_VS_VideoEncoder_Option_BitRate, QVObj(int32_t{-1})},
             {QV_VS_VideoEncoder_Option_Profile, QVObj(int32_t{-1})}};
}

void VSVideoEncoderx264Configuration::OnNotification(const std::string& name, Map& info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The mutex is recursive, so code under this call may lock it again on the same thread.
  QVConfigurable_Set::OnNotification(name, info);
}

Map VSVideoEncoderx264Configuration::CopyOptionSet(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Entries* entries = GetProperties();
  auto it = entries->find(key);
  // The kind must be checked before the cast below, which relies on it; a name of another kind
  // counts as missing.
  if (it == entries->end() || it->second.kind != kOptionSet) return Map();
  return *static_cast<Map*>(it->second.data);
}

VSVideoEncoderx264Configuration* VSVideoEncoderx264Configuration::Instance() {
  // The language runs this initialiser once, even when first calls race; with no delete, the
  // object stays usable while other statics are destroyed at exit.
  static VSVideoEncoderx264Configuration* instance = new VSVideoEncoderx264Configuration();
  return instance;
}

namespace {
// Built at static start so that a post before the first encoder reaches it.
[[maybe_unused]] VSVideoEncoderx264Configuration* const g_x264_configuration =
    VSVideoEncoderx264Configuration::Instance();
}  // namespace
