// An account for a domain log-in: user name and password (UTF-8). The password is
// a secret: never log it.
#pragma once

#include <string>

struct DomainAccountInfo {
  std::string UserName;
  std::string Password;
};
