// The player's configuration: which features this computer offers, the account a
// peer must present to log in here (and the fixed tester account), the log file
// and the peer types allowed to connect.
//
// One process-wide instance (GetInstance) is built during static initialisation
// and destroyed at exit; its destructor removes its keys. Tests may build their own
// with a private NotificationManager.
//
// The user-name and password keys are settings like any other, but their values
// are secrets: nothing in the player logs or shows them.
//
// Threading: as QVConfigurable: a change runs wholly on the thread that posts it.
#pragma once

#include <string>

#include "core/QVConfigurable.h"

inline constexpr char kQVDesktopEnable[] = "QV_Desktop_Enable";
inline constexpr char kQVCamEnable[] = "QV_Cam_Enable";
inline constexpr char kQVFTEnable[] = "QV_FT_Enable";
inline constexpr char kQVDesktopUserName[] = "QV_Desktop_UserName";
inline constexpr char kQVDesktopPassword[] = "QV_Desktop_Password";
inline constexpr char kQVDesktopTesterName[] = "QV_Desktop_TesterName";
inline constexpr char kQVDesktopTesterPassword[] = "QV_Desktop_TesterPassword";
inline constexpr char kQVPlayerConfigLogFile[] = "QV_Player_Config_LogFile";
inline constexpr char kQVPlayerConfigAllowedPeerType[] = "QV_Player_Config_AllowedPeerType";

class QVPlayerConfiguration : public QVConfigurable {
 public:
  static constexpr char kLogFileName[] = "QVPlayer.log";
  // Every peer-type bit of the peer-type table.
  static constexpr unsigned kDefaultAllowedPeerType = 63;

  // Adds the nine keys with their defaults.
  explicit QVPlayerConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes the nine keys.
  ~QVPlayerConfiguration() override;

  // The process-wide instance.
  static QVPlayerConfiguration* GetInstance();

  // "QVPlayer.log" in the XDG state directory: $XDG_STATE_HOME when it is an
  // absolute path, else $HOME/.local/state; empty when neither is known. Creates
  // nothing (the log file's folder is made when the file is opened).
  static std::string DefaultLogFilePath();
  // The same from given values (null when unset), for tests.
  static std::string LogFilePathFor(const char* xdg_state_home, const char* home);

  // Typed reads of the keys (a key of the wrong kind reads as its default).
  bool GetBool(const std::string& key, bool fallback);
  std::string GetString(const std::string& key);
  unsigned GetUnsigned(const std::string& key, unsigned fallback);
};
