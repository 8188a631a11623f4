// The H.264 encoder's option sets: "QV_VS_VideoEncoder_OptionSet_QVPlayer" (flags
// and every option) and "QV_VS_VideoEncoder_OptionSet_OEM" (flags, bit rate,
// profile; the user interface posts it from its encoder settings). Posting a set's
// name replaces the whole set with the posted map. Defaults: flags 0, every other
// option -1.
//
// One process-wide instance (Instance) exists from static start; the stage reads
// it unless it is given one of its own.
//
// Threading: a post runs on the posting thread and the encoder reads the sets on
// its worker thread, so both go through one mutex: CopyOptionSet hands out a copy.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable_Set.h"

inline constexpr char QV_VS_VideoEncoder_OptionSet_QVPlayer[] =
    "QV_VS_VideoEncoder_OptionSet_QVPlayer";
inline constexpr char QV_VS_VideoEncoder_OptionSet_OEM[] = "QV_VS_VideoEncoder_OptionSet_OEM";
inline constexpr char QV_VS_VideoEncoder_Option_Flags[] = "QV_VS_VideoEncoder_Option_Flags";
inline constexpr char QV_VS_VideoEncoder_Option_RateControl[] =
    "QV_VS_VideoEncoder_Option_RateControl";
inline constexpr char QV_VS_VideoEncoder_Option_BitRate[] = "QV_VS_VideoEncoder_Option_BitRate";
inline constexpr char QV_VS_VideoEncoder_Option_QP[] = "QV_VS_VideoEncoder_Option_QP";
inline constexpr char QV_VS_VideoEncoder_Option_ip_factor[] = "QV_VS_VideoEncoder_Option_ip_factor";
inline constexpr char QV_VS_VideoEncoder_Option_pb_factor[] = "QV_VS_VideoEncoder_Option_pb_factor";
inline constexpr char QV_VS_VideoEncoder_Option_rf_constant[] =
    "QV_VS_VideoEncoder_Option_rf_constant";
inline constexpr char QV_VS_VideoEncoder_Option_vbv_buffer_size[] =
    "QV_VS_VideoEncoder_Option_vbv_buffer_size";
inline constexpr char QV_VS_VideoEncoder_Option_vbv_max_bitrate[] =
    "QV_VS_VideoEncoder_Option_vbv_max_bitrate";
inline constexpr char QV_VS_VideoEncoder_Option_intra_refresh[] =
    "QV_VS_VideoEncoder_Option_intra_refresh";
inline constexpr char QV_VS_VideoEncoder_Option_deblocking[] =
    "QV_VS_VideoEncoder_Option_deblocking";
inline constexpr char QV_VS_VideoEncoder_Option_bSliceThread[] =
    "QV_VS_VideoEncoder_Option_bSliceThread";
inline constexpr char QV_VS_VideoEncoder_Option_nThread[] = "QV_VS_VideoEncoder_Option_nThread";
inline constexpr char QV_VS_VideoEncoder_Option_Tune[] = "QV_VS_VideoEncoder_Option_Tune";
inline constexpr char QV_VS_VideoEncoder_Option_Speed[] = "QV_VS_VideoEncoder_Option_Speed";
inline constexpr char QV_VS_VideoEncoder_Option_Profile[] = "QV_VS_VideoEncoder_Option_Profile";

class VSVideoEncoderx264Configuration : public QVConfigurable_Set {
 public:
  // Both sets with their defaults, observed in |manager|.
  explicit VSVideoEncoderx264Configuration(
      NotificationManager* manager = DefaultNotificationManager());
  ~VSVideoEncoderx264Configuration() override;

  void OnNotification(const std::string& name, Map& info) override;
  // A copy of option set |key|; empty when there is no such set.
  Map CopyOptionSet(const std::string& key);

  // The process-wide instance (built at static start, never destroyed).
  static VSVideoEncoderx264Configuration* Instance();

  // Each set as it is at construction.
  static Map DefaultQVPlayerSet();
  static Map DefaultOEMSet();

 private:
  std::recursive_mutex mutex_;
};
