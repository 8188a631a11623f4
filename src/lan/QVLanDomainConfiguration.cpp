/*
 * Registers the LAN settings with their default values on construction, takes the same keys out on
 * destruction, and hands out one shared instance.
 */
#include "lan/QVLanDomainConfiguration.h"

#include <cstdint>

QVLanDomainConfiguration::QVLanDomainConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(kQVLanConfigVideoPort, QVObj(static_cast<int32_t>(kDefaultVideoPort)));
  AddProperty(kQVLanConfigAudioPort, QVObj(static_cast<int32_t>(kDefaultAudioPort)));
  AddProperty(kQVLanConfigReceptionPort, QVObj(static_cast<int32_t>(kDefaultReceptionPort)));
  AddProperty(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(0)));
  AddProperty(kQVLanConfigEnablePacketTransporter, QVObj(true));
  // Unsigned, unlike the ports, because it is a bit mask: 0x08 + 0x10 + 0x20 + 0x40 = 0x78.
  AddProperty(kQVLanConfigChannelsTakenByTransporter,
              QVObj(static_cast<uint32_t>(kDefaultChannelsTakenByTransporter)));
  AddProperty(kQVLanConfigDesktopPassword, QVObj(""));
}

QVLanDomainConfiguration::~QVLanDomainConfiguration() {
  // Mirrors the constructor: a key added there needs its removal here too.
  RemoveProperty(kQVLanConfigReceptionPort);
  RemoveProperty(kQVLanConfigVideoPort);
  RemoveProperty(kQVLanConfigAudioPort);
  RemoveProperty(kQVLanConfigAdvProtocol);
  RemoveProperty(kQVLanConfigEnablePacketTransporter);
  RemoveProperty(kQVLanConfigChannelsTakenByTransporter);
  RemoveProperty(kQVLanConfigDesktopPassword);
}

QVLanDomainConfiguration* QVLanDomainConfiguration::GetInstance() {
  // The first call builds it, and concurrent first callers wait until it is complete; callers must
  // not delete the pointer.
  static QVLanDomainConfiguration instance;
  return &instance;
}
