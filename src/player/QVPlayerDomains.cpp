/*
 * Makes live domains by name, files them by stage and turns their status reports into
 * registrations and notifications. A log-in request goes to the exec thread, which finds or makes
 * the domain as pending; the logged-in report then moves it to the logged-in map and adds it to
 * the broker and the belongings manager. A logging-out report removes it from those two, and a
 * logged-out report makes it pending again, ready for another log-in. The maps are guarded by
 * m_DomainLock, which is released before a domain, the broker or the belongings manager is called.
 */
#include "player/QVPlayerDomains.h"

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "domain/BelongingsManager.h"
#include "domain/QVLiveDomain.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerExec.h"
#include "services/QVBroker.h"

QVPlayerDomains::QVPlayerDomains(const QVPlayerExec& exec, QVBroker* broker,
                                 BelongingsManager* belongings)
    : m_Exec(exec), m_pBroker(broker), m_pBelongingsManager(belongings) {}

// Both maps are emptied before the first delete, so a report sent while a domain goes down finds
// no entry there, and the lock is free meanwhile.
QVPlayerDomains::~QVPlayerDomains() {
  DomainMap loggedIn;
  DomainMap pending;
  {
    talk_base::CritScope lock(&m_DomainLock);
    loggedIn.swap(m_LoggedInDomains);
    pending.swap(m_PendingDomains);
  }
  for (DomainMap* domains : {&loggedIn, &pending}) {
    for (auto& entry : *domains) {
      delete entry.second->m_pDomain;
      delete entry.second;
    }
  }
}

void QVPlayerDomains::LoginDomain(const std::string& name, const std::string& user,
                                  const std::string& password, const std::string& notification) {
  m_Exec.Post(kQVPlayerMsg_LoginDomain,
              new QVPlayer::LoginDomainArgs(name, user, password, notification));
}

void QVPlayerDomains::LogoutDomain(const std::string& name) {
  m_Exec.Post(kQVPlayerMsg_LogoutDomain, new QVPlayer::LogoutDomainArgs(name));
}

// The maps are keyed by domain pointer, so a name takes a walk over the entries. The caller holds
// m_DomainLock.
LiveDomainInfo* QVPlayerDomains::FindByName(const DomainMap& domains, const std::string& name) {
  for (const auto& entry : domains) {
    if (entry.second->m_RegistryName == name && entry.second->m_pDomain != nullptr) {
      return entry.second;
    }
  }
  return nullptr;
}

// |notification| counts only when the domain is made here; an existing one keeps the name it was
// made with. A domain still being made is in neither map, so the call goes on to CreateDomain and
// waits there for the maker.
QVLiveDomain* QVPlayerDomains::GetDomain(const std::string& name,
                                         const std::string& notification) {
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_PendingDomains, name)) return info->m_pDomain;
    if (LiveDomainInfo* info = FindByName(m_LoggedInDomains, name)) return info->m_pDomain;
  }
  return CreateDomain(name, notification, "GetDomain", nullptr);
}

// |created| becomes true only when this very call made the domain, which lets execLoginDomain tell
// a new domain from one found in the maps. It may be null.
QVLiveDomain* QVPlayerDomains::CreateDomain(const std::string& name,
                                            const std::string& notification, const char* op,
                                            bool* created) {
  if (created != nullptr) *created = false;
  // One maker at a time: GetDomain (caller's thread) and a log-in (exec thread) may
  // both ask for a name not made yet, and two domains of one kind must not Init at
  // once (their Init reads and observes a shared configuration, which takes no
  // lock). The later maker finds the earlier one's domain listed.
  std::lock_guard<std::mutex> making(m_MakeLock);
  {
    talk_base::CritScope lock(&m_DomainLock);
    LiveDomainInfo* existing = FindByName(m_PendingDomains, name);
    if (existing == nullptr) existing = FindByName(m_LoggedInDomains, name);
    if (existing != nullptr) return existing->m_pDomain;
  }
  auto* domain = static_cast<QVLiveDomain*>(DefaultFacilityRegistry()->CreateFacility(name));
  if (domain == nullptr) {
    LOG(LS_ERROR) << op << ": Login domain error - no domain found";
    return nullptr;
  }
  auto* info = new LiveDomainInfo{domain, name, notification};
  {
    talk_base::CritScope lock(&m_DomainLock);
    // Listed before the signal is connected, so that a report sent during Init can find its
    // notification name.
    m_MakingDomains[domain] = info;
  }
  // Observed before its Init, which may start a thread that reports at once. The
  // slot does not track this object: it outlives every domain it made.
  domain->SignalDomainState.connect(
      [this](QVLiveDomain* reporter, int status) { OnDomainStatus(reporter, status); });
  const bool initialised = domain->Init();

  {
    talk_base::CritScope lock(&m_DomainLock);
    // Leaves this map and enters the pending one under a single hold of the lock, so no report
    // sees an initialised domain in neither. After a failed Init it leaves before it is deleted.
    m_MakingDomains.erase(domain);
    if (initialised) {
      m_PendingDomains[domain] = info;
      if (created != nullptr) *created = true;
      return domain;
    }
  }
  LOG(LS_ERROR) << op << ": Login domain error - init domain error";
  delete domain;
  delete info;
  return nullptr;
}

// A pending domain is logged in with the given account, a logged-in one is left alone, and an
// unknown name is made first. The outcome arrives later as a status report.
void QVPlayerDomains::execLoginDomain(const std::string& name, const std::string& user,
                                      const std::string& password,
                                      const std::string& notification) {
  QVLiveDomain* domain = nullptr;
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_PendingDomains, name)) {
      domain = info->m_pDomain;
    } else if (FindByName(m_LoggedInDomains, name) != nullptr) {
      return;
    }
  }
  if (domain == nullptr) {
    bool created = false;
    domain = CreateDomain(name, notification, "execLoginDomain", &created);
    if (domain == nullptr) return;
    // Made by a GetDomain meanwhile and already logged in: nothing to do.
    if (!created) {
      talk_base::CritScope lock(&m_DomainLock);
      // Found but not pending means logged in, as CreateDomain returns an existing domain from one
      // of those two maps.
      if (m_PendingDomains.count(domain) == 0) return;
    }
  }
  domain->Login(user, password);
}

// Looks among the logged-in domains alone, so a log-out for a pending or unknown name does
// nothing.
void QVPlayerDomains::execLogoutDomain(const std::string& name) {
  QVLiveDomain* domain = nullptr;
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_LoggedInDomains, name)) domain = info->m_pDomain;
  }
  if (domain != nullptr) domain->Logout();
}

void QVPlayerDomains::OnDomainStatus(QVLiveDomain* domain, int status) {
  // The OS thread decides, not the current-thread slot: the plays make the exec
  // thread the caller's current thread, and the status work must still run on the
  // exec thread itself.
  if (m_Exec.IsOwnThread()) {
    execDomainStatus(domain, status);
  } else {
    m_Exec.Post(kQVPlayerMsg_DomainStatus, new QVPlayer::DomainStatusArgs(domain, status));
  }
}

// Decides under the lock what has to be done and does it after the lock is released, so that the
// broker, the manager and the observers may call back into this class.
void QVPlayerDomains::execDomainStatus(QVLiveDomain* domain, int status) {
  std::string notification;
  bool notify = true;
  bool addDomain = false;
  bool removeDomain = false;
  {
    talk_base::CritScope lock(&m_DomainLock);
    auto pending = m_PendingDomains.find(domain);
    auto loggedIn = m_LoggedInDomains.find(domain);
    switch (status) {
      case kQVDomainLoggedOut:
        if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
          // The entry is copied to the other map before the erase, which invalidates the iterator.
          // The LiveDomainInfo itself just changes maps.
          m_PendingDomains[domain] = loggedIn->second;
          m_LoggedInDomains.erase(loggedIn);
        } else if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
        } else {
          notify = false;
        }
        break;
      case kQVDomainLoggedIn:
        if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
          m_LoggedInDomains[domain] = pending->second;
          m_PendingDomains.erase(pending);
          addDomain = true;
        } else if (loggedIn != m_LoggedInDomains.end()) {
          // A repeated log-in report: registered already.
          notification = loggedIn->second->m_StatusNotification;
        } else {
          notify = false;  // not one of the player's domains
        }
        break;
      // The domain stays in the logged-in map until it reports kQVDomainLoggedOut; only its
      // registrations end now.
      case kQVDomainLoggingOut:
        if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
          removeDomain = true;
        } else {
          notify = false;
        }
        break;
      // Other statuses move nothing and just look up the notification name, also among the domains
      // whose Init is still running.
      default: {
        auto making = m_MakingDomains.find(domain);
        if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
        } else if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
        } else if (making != m_MakingDomains.end()) {
          notification = making->second->m_StatusNotification;
        }
        break;
      }
    }
  }
  // Registered before the notification is posted, so an observer told of the log-in finds the
  // domain already known to both.
  if (addDomain) {
    m_pBroker->AddDomain(domain);
    m_pBelongingsManager->AddDomain(domain);
  }
  if (removeDomain) {
    m_pBroker->RemoveDomain(domain);
    m_pBelongingsManager->RemoveDomain(domain);
  }
  if (!notify) return;
  Map info;
  info["STATE"] = QVObj(static_cast<int32_t>(status));
  // The observer receives the bare pointer as a handle; the domain stays owned by this class.
  info["DOMAINHANDLE"] = QVObj(static_cast<void*>(domain));
  DefaultNotificationManager()->PostNotification(notification, info);
}
