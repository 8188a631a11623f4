// The player's road of domains and log-in: the transport domains it made (pending
// or logged in), their log-in and log-out on the exec thread, and their status
// reports, which register a logged-in domain with the broker and the belongings
// manager, withdraw a logging-out one, and go out to the user interface as the
// domain's status notification {"STATE", "DOMAINHANDLE"}.
//
// Ownership: owns the domains with their infos (deleted by the destructor, after
// everything else of the player that reaches into them). The broker and the
// belongings manager are not owned.
//
// Threading: LoginDomain and LogoutDomain post; GetDomain runs on the caller's
// thread; OnDomainStatus on any thread (a domain reports on whichever thread it
// likes); exec* on the exec thread. m_DomainLock guards the three maps and is
// never held while a domain, the broker or the belongings manager is called.
// m_MakeLock lets one thread at a time make a domain (a domain's Init runs under
// it); it is taken before m_DomainLock.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/CriticalSection.h"
#include "player/LiveDomainInfo.h"

class BelongingsManager;
class QVBroker;
class QVLiveDomain;
class QVPlayerExec;

class QVPlayerDomains {
 public:
  QVPlayerDomains(const QVPlayerExec& exec, QVBroker* broker, BelongingsManager* belongings);
  ~QVPlayerDomains();
  QVPlayerDomains(const QVPlayerDomains&) = delete;
  QVPlayerDomains& operator=(const QVPlayerDomains&) = delete;

  // Post the log-in (message 1) or log-out (message 2); the password is never
  // logged.
  void LoginDomain(const std::string& name, const std::string& user, const std::string& password,
                   const std::string& notification);
  void LogoutDomain(const std::string& name);
  // The pending or logged-in domain of that registry name, or a new one (made,
  // observed, Init'ed, pending, not logged in); null when it cannot be made.
  QVLiveDomain* GetDomain(const std::string& name, const std::string& notification);
  // The status slot of every domain made here.
  void OnDomainStatus(QVLiveDomain* domain, int status);

  void execLoginDomain(const std::string& name, const std::string& user,
                       const std::string& password, const std::string& notification);
  void execLogoutDomain(const std::string& name);
  void execDomainStatus(QVLiveDomain* domain, int status);

 private:
  using DomainMap = std::map<QVLiveDomain*, LiveDomainInfo*>;

  static LiveDomainInfo* FindByName(const DomainMap& domains, const std::string& name);
  // Makes, observes, Init's and lists a pending domain; null when it cannot be
  // made. When that name is listed already (made by another thread meanwhile),
  // answers that domain (*created false). |op| names the caller in the log lines.
  QVLiveDomain* CreateDomain(const std::string& name, const std::string& notification,
                             const char* op, bool* created);

  const QVPlayerExec& m_Exec;
  QVBroker* const m_pBroker;
  BelongingsManager* const m_pBelongingsManager;
  std::mutex m_MakeLock;
  talk_base::CriticalSection m_DomainLock;
  DomainMap m_LoggedInDomains;  // guarded by m_DomainLock
  DomainMap m_PendingDomains;   // guarded by m_DomainLock
  // Made and observed, still in their Init: a status they report already goes out
  // under their notification.
  DomainMap m_MakingDomains;  // guarded by m_DomainLock
};
