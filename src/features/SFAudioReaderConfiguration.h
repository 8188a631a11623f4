// Configuration of the system-sound reader: "QV_VSP_System_Sound_Output" (text,
// default ""), the name or part of the name of the device that the reader makes
// the default output and input while it runs; empty leaves the devices alone.
// One process-wide instance exists from static start; posting the key with
// {"VALUE": text} changes it (a value that is not text reads as "").
//
// Threading: as QVConfigurable; the text is kept under a mutex, so readers on any
// thread read it safely.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_VSP_System_Sound_Output[] = "QV_VSP_System_Sound_Output";

class SFAudioReaderConfiguration : public QVConfigurable {
 public:
  explicit SFAudioReaderConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes the key.
  ~SFAudioReaderConfiguration() override;

  std::string SystemSoundOutput();

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static SFAudioReaderConfiguration* Instance();

 private:
  std::mutex mutex_;
  std::string output_;  // guarded by mutex_
};
