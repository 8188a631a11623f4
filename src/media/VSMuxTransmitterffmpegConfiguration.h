// Configuration of the mux transmitter: "VS_Transmitter_Mux_FileName" (string,
// default "VideoOutput.ts"): the file it records to; "" records into memory. One
// process-wide instance exists from static start; posting the key with
// {"VALUE": name} changes it for transmitters initialised afterwards.
//
// Threading: a change runs on the posting thread; FileName is safe from any thread.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char VS_Transmitter_Mux_FileName[] = "VS_Transmitter_Mux_FileName";
inline constexpr char kVSMuxDefaultFileName[] = "VideoOutput.ts";

class VSMuxTransmitterffmpegConfiguration : public QVConfigurable {
 public:
  explicit VSMuxTransmitterffmpegConfiguration(
      NotificationManager* manager = DefaultNotificationManager());
  ~VSMuxTransmitterffmpegConfiguration() override;

  std::string FileName();
  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static VSMuxTransmitterffmpegConfiguration* Instance();

 private:
  std::mutex mutex_;
  std::string file_name_ = kVSMuxDefaultFileName;  // guarded by mutex_
};
