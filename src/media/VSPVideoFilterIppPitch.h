// The row-pitch variant of the default filter (facility "VSP_Filter_IPPPitch"), for
// sources whose rows carry padding: it never scales, and reads source rows
// m_RowPitch bytes apart. The pitch is the source width × bytes per pixel of the
// configuration, re-derived by SetConfig and by every Reconfigure except a
// row-pitch notice (type 8), which sets it from the notice and changes nothing
// else; posting the configuration key "VS_Config_RowPitch" with {"VALUE": n} sets
// it too, until the next derivation.
//
// Threading: as VSPVideoFilterIpp; OnConfigChanged runs on the posting thread, so
// the pitch is atomic and the sizes it logs are a copy under a mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/QVConfigurable.h"
#include "media/VSPVideoFilterIpp.h"

inline constexpr char kVSPFilterIppPitchName[] = "VSP_Filter_IPPPitch";
inline constexpr char VS_Config_RowPitch[] = "VS_Config_RowPitch";

class VSPVideoFilterIppPitch : public VSPVideoFilterIpp, public QVConfigurable {
 public:
  // The key is observed in |manager|.
  explicit VSPVideoFilterIppPitch(NotificationManager* manager = DefaultNotificationManager());
  ~VSPVideoFilterIppPitch() override;

  bool SetConfig(tVideoConfig* config) override;
  int Process(int bitsPerPixel, const void* source, void* planes) override;
  bool Reconfigure(tVideoConfig* config) override;
  void OnConfigChanged(const std::string& key, QVObj& value) override;

  uint32_t RowPitch() const { return m_RowPitch.load(); }

 private:
  // The pitch from the applied source width and bits per pixel.
  void DeriveRowPitch();
  // "m_IppSrcRect(...),  m_IppDstRect(...), m_VideoCfg(...)" of the applied sizes.
  std::string SizesText();
  void RememberSizes();

  std::atomic<uint32_t> m_RowPitch{0};
  std::mutex sizes_mutex_;
  std::string sizes_text_;  // guarded by sizes_mutex_
};
