// What the player keeps about a transport domain it created: the domain itself,
// the facility name it was made under and the notification its status changes go
// out under.
//
// Ownership: the info owns the domain; QVPlayerDomains deletes both together.
#pragma once

#include <string>

class QVLiveDomain;

struct LiveDomainInfo {
  QVLiveDomain* m_pDomain = nullptr;
  std::string m_RegistryName;          // e.g. "LiveDomain_Lan"
  std::string m_StatusNotification;    // e.g. "QV_Notification_Domain_Status_Changed"
};
