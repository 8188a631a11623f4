// The LAN domain's settings, read by every LAN class by key. Each key is also a
// notification name: posting it with {"VALUE": x} sets it (QVConfigurable).
//
// One process-wide instance (GetInstance) is built during static initialisation,
// before the domain's factory, and destroyed at exit; tests may build their own
// with a private NotificationManager and hand it to a domain in its options.
//
// The desktop password is a secret: nothing logs or shows it.
//
// Threading: as QVConfigurable: a change runs wholly on the thread that posts it.
#pragma once

#include "core/QVConfigurable.h"

inline constexpr char kQVLanConfigVideoPort[] = "QV_LanDomain_Config_Video_Port";
inline constexpr char kQVLanConfigAudioPort[] = "QV_LanDomain_Config_Audio_Port";
inline constexpr char kQVLanConfigReceptionPort[] = "QV_LanDomain_Config_Receiption_Port";
inline constexpr char kQVLanConfigAdvProtocol[] = "QV_LanDomain_Config_AdvProtocol";
inline constexpr char kQVLanConfigEnablePacketTransporter[] =
    "QV_LanDomain_Config_EnablePacketTransporter";
inline constexpr char kQVLanConfigChannelsTakenByTransporter[] =
    "QV_LanDomain_Config_ChannelsTakenByTransporter";
inline constexpr char kQVLanConfigDesktopPassword[] = "QV_Desktop_Password";

class QVLanDomainConfiguration : public QVConfigurable {
 public:
  static constexpr int kDefaultVideoPort = 6619;
  static constexpr int kDefaultAudioPort = 6620;
  static constexpr int kDefaultReceptionPort = 6618;
  // Types 8, 16, 32 and 64: the command and data channels.
  static constexpr unsigned kDefaultChannelsTakenByTransporter = 0x78;

  // Adds the seven keys with their defaults, in this order: video port, audio
  // port, reception port, AdvProtocol, EnablePacketTransporter,
  // ChannelsTakenByTransporter, desktop password.
  explicit QVLanDomainConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes the seven keys.
  ~QVLanDomainConfiguration() override;

  // The process-wide instance.
  static QVLanDomainConfiguration* GetInstance();
};
