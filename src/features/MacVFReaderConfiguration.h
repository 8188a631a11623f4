// Configuration of the screen reader: "QV_Desktop_Config_Cursor_Blending" (bool,
// default true): draw the cursor into each frame. One process-wide instance exists
// from static start; posting the key with {"VALUE": b} changes it for readers
// initialised afterwards (a running reader keeps what it read at its init).
//
// Threading: as QVConfigurable; the value is kept in an atomic, so readers
// initialised on any thread read it safely.
#pragma once

#include <atomic>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_Desktop_Config_Cursor_Blending[] = "QV_Desktop_Config_Cursor_Blending";

class MacVFReaderConfiguration : public QVConfigurable {
 public:
  explicit MacVFReaderConfiguration(NotificationManager* manager = DefaultNotificationManager());

  bool CursorBlending() const { return cursor_blending_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static MacVFReaderConfiguration* Instance();

 private:
  std::atomic<bool> cursor_blending_{true};
};
