// The user interface's handle on a transport domain: log in and out, the log-in
// state and new groups. It keeps the last account it logged in with (never logged).
//
// Ownership: the domain is not owned (it is the player's); groups made by NewGroup
// belong to the caller, and their wrappers do not own them either.
//
// Threading: the caller's thread, as the domain's own calls.
#pragma once

#include <memory>
#include <string>

#include "player/DomainAccountInfo.h"

class QVLiveDomain;
class QVLiveDomainGroupApple;

class QVLiveDomainApple {
 public:
  explicit QVLiveDomainApple(QVLiveDomain* domain);

  // Keeps copies of both and calls QVLiveDomain::Login; the result is not passed on.
  void Login(const std::string& userName, const std::string& password);
  void Login(const DomainAccountInfo& account);
  void Logout();
  // Whether the domain's log-in state is 1 (logged in).
  bool IsLogined();
  // A wrapper of the domain's new group of that name; null when the domain made none.
  std::unique_ptr<QVLiveDomainGroupApple> NewGroup(const std::string& name);

  QVLiveDomain* m_pLiveDomain;

  // The last account used to log in.
  const std::string& GetUserName() const { return m_UserName; }
  const std::string& GetPassword() const { return m_Password; }

 private:
  std::string m_UserName;
  std::string m_Password;
};
