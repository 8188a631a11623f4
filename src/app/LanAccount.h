// The LAN login account the system object is made with: the user from the setting
// "LanDomainUserName", the password from the SecretStore ("LanDomainPassword"),
// each with QVSystemOptions' built-in value when absent. The program writes
// neither; the password is never logged.
#pragma once

#include <QString>

struct LanAccount {
  QString user;
  QString password;
};

LanAccount LanAccountFromSettings();
