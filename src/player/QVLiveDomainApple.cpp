/*
 * Forwards log-in, log-out and group creation to a wrapped domain, and does nothing or reports
 * failure when that domain is null.
 */
#include "player/QVLiveDomainApple.h"

#include "domain/QVLiveDomain.h"
#include "domain/QVLiveDomainGroup.h"
#include "player/QVLiveDomainGroupApple.h"

QVLiveDomainApple::QVLiveDomainApple(QVLiveDomain* domain) : m_pLiveDomain(domain) {}

void QVLiveDomainApple::Login(const std::string& userName, const std::string& password) {
  // The account is stored before the domain is asked, so it is kept even when there is no domain
  // or the log-in fails.
  m_UserName = userName;
  m_Password = password;
  if (m_pLiveDomain != nullptr) m_pLiveDomain->Login(m_UserName, m_Password);
}

void QVLiveDomainApple::Login(const DomainAccountInfo& account) {
  Login(account.UserName, account.Password);
}

void QVLiveDomainApple::Logout() {
  if (m_pLiveDomain != nullptr) m_pLiveDomain->Logout();
}

bool QVLiveDomainApple::IsLogined() {
  return m_pLiveDomain != nullptr && m_pLiveDomain->GetLoginState() == kQVDomainLoggedIn;
}

std::unique_ptr<QVLiveDomainGroupApple> QVLiveDomainApple::NewGroup(const std::string& name) {
  if (m_pLiveDomain == nullptr) return nullptr;
  QVLiveDomainGroup* group = m_pLiveDomain->CreateGroup(name);
  // No wrapper is made around a null group.
  if (group == nullptr) return nullptr;
  return std::make_unique<QVLiveDomainGroupApple>(group);
}
