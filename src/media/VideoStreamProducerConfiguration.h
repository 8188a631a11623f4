// The producer's stage names: one string key per stage kind, each also a
// notification name (posting {"VALUE": name} under the key changes it). "Default"
// means the kind's standard stage, "" none, anything else a facility name:
//
//   key                               default    "Default" means
//   QV_VSP_VSAudioReader_Name         Default    facility id 10 (the audio reader)
//   QV_VSP_VSAudioEncoder_Name        Default    facility id 9 (the CELT encoder)
//   QV_VSP_VSVideoReader_Name         Default    facility id 15 (the generic reader)
//   QV_VSP_VSVideoEncoder_Name        Default    facility id 14 (the H.264 encoder)
//   QV_VSP_VSPFilter_Name             Default    "VSP_Filter_IPP"
//   QV_VSP_VSMUXER_Name               ""         facility id 16 (nothing registers it)
//   QV_VSP_VSMainTransmitter_Name     Default    none
//   QV_VSP_VSExtransmitter_Name1      ""         none
//   QV_VSP_VSExtransmitter_Name2      ""         none
//
// One process-wide instance exists from static start.
//
// Threading: a post runs on the posting thread and the producer reads the names on
// the thread that builds it, so both go through one mutex (Name hands out a copy).
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_VSP_VSAudioReader_Name[] = "QV_VSP_VSAudioReader_Name";
inline constexpr char QV_VSP_VSAudioEncoder_Name[] = "QV_VSP_VSAudioEncoder_Name";
inline constexpr char QV_VSP_VSVideoReader_Name[] = "QV_VSP_VSVideoReader_Name";
inline constexpr char QV_VSP_VSVideoEncoder_Name[] = "QV_VSP_VSVideoEncoder_Name";
inline constexpr char QV_VSP_VSPFilter_Name[] = "QV_VSP_VSPFilter_Name";
inline constexpr char QV_VSP_VSMUXER_Name[] = "QV_VSP_VSMUXER_Name";
inline constexpr char QV_VSP_VSMainTransmitter_Name[] = "QV_VSP_VSMainTransmitter_Name";
inline constexpr char QV_VSP_VSExtransmitter_Name1[] = "QV_VSP_VSExtransmitter_Name1";
inline constexpr char QV_VSP_VSExtransmitter_Name2[] = "QV_VSP_VSExtransmitter_Name2";
inline constexpr char kVSPDefaultStageName[] = "Default";

class VideoStreamProducerConfiguration : public QVConfigurable {
 public:
  explicit VideoStreamProducerConfiguration(
      NotificationManager* manager = DefaultNotificationManager());

  void OnNotification(const std::string& name, Map& info) override;
  // The key's value as text ("" when it is not text).
  std::string Name(const std::string& key);
  // Sets a key as a post would (tests and the display controller).
  void SetName(const std::string& key, const std::string& value);

  static VideoStreamProducerConfiguration* Instance();

 private:
  std::recursive_mutex mutex_;
};
