/*
 * Keeps the table of joiners and decides who may be administrator, reporting changes to observers
 * in the order they were made. A change to the table is made under m_JoinerLock, and in that same
 * scope it reserves a sequence number; after the lock is released, Notify waits for its turn and
 * calls the observers. Password checks read the configuration first, then judge and claim under
 * the lock. Commands and exchange requests look up the joiner's controller and call it while the
 * lock keeps its entry in place.
 */
#include "conference/QVConferenceHost.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/Logging.h"
#include "conference/CSCommandNames.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceObserver.h"
#include "core/QVObj.h"
#include "player/QVPlaybackController.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVMessageExchangeManager.h"

namespace {

constexpr char kArgHostRoleType[] = "QV_PBC_CMD_Set_Host_RoleType";
constexpr char kArgHostFirstAuth[] = "QV_PBC_CMD_Set_Host_FirstAuth";
constexpr char kArgHostPassword[] = "QV_PBC_CMD_Set_Host_Password";

// Whether a supplied password equals a known one; a known password that is empty
// matches nothing. Constant time for equal lengths.
bool PasswordMatches(const std::string& supplied, const std::string& known) {
  // The sizes must agree before the comparison, which reads known.size() bytes from both strings.
  if (known.empty() || supplied.size() != known.size()) return false;
  return CRYPTO_memcmp(supplied.data(), known.data(), known.size()) == 0;
}

}  // namespace

QVConferenceHost* QVConferenceHost::GetInstance() {
  // Initialisation of a function's static is thread-safe, so simultaneous first calls get the same
  // host. It is held by pointer and not deleted, so no destructor runs at exit while other threads
  // may still use it.
  static QVConferenceHost* instance = new QVConferenceHost();
  return instance;
}

QVConferenceHost::QVConferenceHost()
    : m_pMessageExchanges(std::make_unique<QVMessageExchangeManager>()),
      m_pDataExchanges(std::make_unique<QVDataExchangeManager>()) {
  m_ExchangeThread.SetName("QVConferenceExchanges", nullptr);
  m_ExchangeThread.Start();
  m_pMessageExchanges->SetThread(&m_ExchangeThread);
  m_pDataExchanges->SetThread(&m_ExchangeThread);
}

bool QVConferenceHost::Join(const CSInfo& info) {
  Map map;
  uint64_t sequence = 0;
  {
    talk_base::CritScope lock(&m_JoinerLock);
    if (m_Joiners.count(info.JoinerID) != 0) {
      LOG(LS_INFO) << "Joiner with the same id exists";
      return false;
    }
    m_Joiners[info.JoinerID] = std::make_unique<CSInfo>(info);
    // Reserved before the lock is released: otherwise another thread could change the same joiner
    // and be numbered first, and observers might hear of it leaving before it joined.
    sequence = ReserveNotification();
  }
  map["UserName"] = QVObj(info.UserName);
  map["JoinerID"] = QVObj(info.JoinerID);
  map["RoleType"] = QVObj(info.RoleType);
  map["DefaultFeature"] = QVObj(info.DefaultFeature);
  // Runs without m_JoinerLock because it can wait for other threads' observers, and those may
  // themselves need the lock to query the host.
  Notify(QVConferenceObserver::kJoinerJoined, map, sequence);
  return true;
}

void QVConferenceHost::Leave(const CSInfo& info) {
  std::unique_ptr<CSInfo> removed;
  uint64_t sequence = 0;
  {
    talk_base::CritScope lock(&m_JoinerLock);
    auto it = m_Joiners.find(info.JoinerID);
    if (it == m_Joiners.end()) return;
    if (info.Controller != nullptr && it->second->Controller != info.Controller) {
      LOG(LS_WARNING) << "Leave: joiner " << info.JoinerID << " is served by another controller";
      return;
    }
    // Taking the record out of the map keeps it alive past the erase, so its id can still be read
    // for the notification once the lock is gone.
    removed = std::move(it->second);
    m_Joiners.erase(it);
    // The master password admits an administrator even when one is present, so there can be
    // several. If A and B both hold the role, A's leaving finds B and keeps the flag; B's leaving
    // then finds nobody and clears it.
    if (removed->RoleType == CSInfo::kRoleAdministrator &&
        !OtherAdministratorLocked(removed->JoinerID)) {
      m_AdminExist = false;
    }
    sequence = ReserveNotification();
  }
  Map map;
  map["JoinerID"] = QVObj(removed->JoinerID);
  Notify(QVConferenceObserver::kJoinerLeft, map, sequence);
}

bool QVConferenceHost::UpdateJoiner(const CSInfo& info) {
  Map map;
  uint64_t sequence = 0;
  {
    talk_base::CritScope lock(&m_JoinerLock);
    auto it = m_Joiners.find(info.JoinerID);
    if (it == m_Joiners.end()) return false;
    CSInfo* record = it->second.get();
    // The role is judged before anything is written, so a refused role leaves the record, the flag
    // and the user name as they were, and no notification is reserved.
    if (info.FieldMask & CSInfo::kFieldRoleType) {
      if (info.RoleType == CSInfo::kRoleAdministrator) {
        m_AdminExist = true;
      } else if (info.RoleType == CSInfo::kRoleNormal) {
        if (record->RoleType == CSInfo::kRoleAdministrator &&
            !OtherAdministratorLocked(record->JoinerID)) {
          m_AdminExist = false;
        }
      } else {
        LOG(LS_WARNING) << "UpdateJoiner: role " << info.RoleType << " refused";
        return false;
      }
      record->RoleType = info.RoleType;
      map["RoleType"] = QVObj(info.RoleType);
    }
    if (info.FieldMask & CSInfo::kFieldUserName) {
      record->UserName = info.UserName;
      map["UserName"] = QVObj(info.UserName);
    }
    // Reached with an empty FieldMask too: nothing changes then, but observers are still told,
    // with the id alone.
    map["JoinerID"] = QVObj(info.JoinerID);
    sequence = ReserveNotification();
  }
  Notify(QVConferenceObserver::kJoinerChanged, map, sequence);
  return true;
}

bool QVConferenceHost::OtherAdministratorLocked(const std::string& except) const {
  for (const auto& [id, record] : m_Joiners) {
    if (id != except && record->RoleType == CSInfo::kRoleAdministrator) return true;
  }
  return false;
}

void QVConferenceHost::AddObserver(QVConferenceObserver* observer) {
  if (observer == nullptr) return;
  talk_base::CritScope lock(&m_ObserverLock);
  m_Observers.push_back(observer);
}

void QVConferenceHost::RemoveObserver(QVConferenceObserver* observer) {
  std::unique_lock<talk_base::CriticalSection> lock(m_ObserverLock);
  auto it = std::find(m_Observers.begin(), m_Observers.end(), observer);
  if (it == m_Observers.end()) return;
  m_Observers.erase(it);
  // A notification that copied the list before may still call the observer; wait
  // for those on other threads (the caller's own may be the one calling it now).
  const uint64_t removedAt = m_NextNotification;
  const std::thread::id self = std::this_thread::get_id();
  const bool ended =
      m_NotificationEnded.wait_for(lock, std::chrono::milliseconds(kObserverWaitMs), [&] {
        for (const auto& [sequence, thread] : m_Notifying) {
          if (sequence < removedAt && thread != self) return false;
        }
        return true;
      });
  // Running out of time is only logged; the observer is off the list either way.
  if (!ended) LOG(LS_ERROR) << "RemoveObserver: a notification is still under way";
}

uint64_t QVConferenceHost::ReserveNotification() {
  talk_base::CritScope lock(&m_ObserverLock);
  const uint64_t sequence = m_NextNotification++;
  // Each reservation must be followed by a Notify with the same number, which removes this entry.
  // One left behind would make later notifications from other threads wait the full
  // kObserverWaitMs, and RemoveObserver as well.
  m_Notifying.emplace(sequence, std::this_thread::get_id());
  return sequence;
}

void QVConferenceHost::Notify(int status, const Map& info, uint64_t sequence) {
  std::vector<QVConferenceObserver*> observers;
  {
    std::unique_lock<talk_base::CriticalSection> lock(m_ObserverLock);
    // Observers hear the changes in the order they were made: wait for the earlier
    // ones of other threads (this thread's own may be the one calling us now).
    const std::thread::id self = std::this_thread::get_id();
    const bool inTurn =
        m_NotificationEnded.wait_for(lock, std::chrono::milliseconds(kObserverWaitMs), [&] {
          for (const auto& [earlier, thread] : m_Notifying) {
            // The map is sorted by number, so the scan can stop at this notification's own entry.
            // If 4 is running on another thread, 5 waits until 4 is erased; if 5 was raised by an
            // observer during 4 on this same thread, it goes ahead, since 4 cannot end until 5
            // returns.
            if (earlier >= sequence) break;
            if (thread != self) return false;
          }
          return true;
        });
    if (!inTurn) LOG(LS_ERROR) << "Notify: an earlier notification is still under way";
    // Working from a copy lets the lock go before the calls, so an observer can add or remove
    // observers without disturbing the loop.
    observers = m_Observers;
  }
  for (QVConferenceObserver* observer : observers) {
    // A fresh copy for each observer, so whatever one does to its map does not reach the next.
    Map copy = info;
    observer->OnConferenceStatusChanged(status, copy);
  }
  {
    talk_base::CritScope lock(&m_ObserverLock);
    m_Notifying.erase(sequence);
  }
  // Wakes all waiters, because threads in Notify and RemoveObserver wait on this one condition for
  // different numbers and a single wake-up could reach one that still cannot go on.
  m_NotificationEnded.notify_all();
}

bool QVConferenceHost::IsJoinerExist(const std::string& joinerId) {
  talk_base::CritScope lock(&m_JoinerLock);
  return m_Joiners.count(joinerId) != 0;
}

bool QVConferenceHost::IsJoinerFrom(const std::string& joinerId,
                                    const talk_base::SocketAddress& address) {
  // This one test covers both sides: a record without an address holds 0, which cannot equal the
  // nonzero value compared below. Ports are not compared.
  if (address.ip() == 0) return false;
  talk_base::CritScope lock(&m_JoinerLock);
  auto it = m_Joiners.find(joinerId);
  return it != m_Joiners.end() && it->second->PeerAddress.ip() == address.ip();
}

bool QVConferenceHost::KickJoiner(const std::string& joinerId) {
  // Under the lock the entry's controller lives: it leaves (under this lock) before
  // it can be deleted. Asking its thread to quit does not wait.
  talk_base::CritScope lock(&m_JoinerLock);
  auto it = m_Joiners.find(joinerId);
  if (it == m_Joiners.end()) return false;
  // The cast gives null both for an entry without a controller and for a controller of another
  // kind.
  auto* conference = dynamic_cast<PBCConferenceService*>(it->second->Controller);
  if (conference == nullptr || !conference->IsHostMode()) return false;
  conference->Quit();
  return true;
}

bool QVConferenceHost::CheckAdminPassword(int32_t roleType, const std::string& password) {
  if (roleType != CSInfo::kRoleAdministrator) return true;
  // Read before m_JoinerLock is taken, so the configuration's own lock is not acquired inside it.
  const AdminPasswords passwords = ReadAdminPasswords();
  talk_base::CritScope lock(&m_JoinerLock);
  switch (CheckPasswordLocked(password, passwords)) {
    case AdminVerdict::kMaster:
    case AdminVerdict::kFirstAuth:
      return true;
    case AdminVerdict::kClaim:
      // Set in the same lock scope as the verdict: of two joiners offering the second password at
      // once, with no first authentication pending, one gets kClaim and the other then finds an
      // administrator present.
      m_AdminExist = true;
      return true;
    default:
      return false;
  }
}

int32_t QVConferenceHost::ClaimAdministrator(const CSInfo& info, const std::string& password) {
  const AdminPasswords passwords = ReadAdminPasswords();
  Map map;
  uint64_t sequence = 0;
  {
    talk_base::CritScope lock(&m_JoinerLock);
    // Looked up before the password is judged, so a request from an unregistered id cannot clear
    // m_FirstAuth.
    auto it = m_Joiners.find(info.JoinerID);
    if (it == m_Joiners.end()) {
      LOG(LS_ERROR) << "ClaimAdministrator: joiner " << info.JoinerID << " is not registered";
      return kClaimWrongPassword;
    }
    switch (CheckPasswordLocked(password, passwords)) {
      case AdminVerdict::kWrongPassword:
        // A wrong password is reported as such only while there is no administrator; otherwise the
        // answer is the same as for a correct password that came too late.
        return m_AdminExist ? kClaimAdminPresent : kClaimWrongPassword;
      case AdminVerdict::kAdminPresent:
        return kClaimAdminPresent;
      // The master, first-authentication and claim verdicts all go on to take the role.
      default:
        break;
    }
    // The record and the flag change together, so they never disagree.
    CSInfo* record = it->second.get();
    m_AdminExist = true;
    record->RoleType = CSInfo::kRoleAdministrator;
    map["RoleType"] = QVObj(record->RoleType);
    if (info.FieldMask & CSInfo::kFieldUserName) {
      record->UserName = info.UserName;
      map["UserName"] = QVObj(info.UserName);
    }
    map["JoinerID"] = QVObj(info.JoinerID);
    sequence = ReserveNotification();
  }
  Notify(QVConferenceObserver::kJoinerChanged, map, sequence);
  return 0;
}

QVConferenceHost::AdminPasswords QVConferenceHost::ReadAdminPasswords() {
  PBCConferenceServiceConfiguration* config = PBCConferenceServiceConfiguration::GetInstance();
  return AdminPasswords{config->GetString(kQVConferenceAdminMasterPassword),
                        config->GetString(kQVConferenceAdminSecondPassword)};
}

QVConferenceHost::AdminVerdict QVConferenceHost::CheckPasswordLocked(
    const std::string& password, const AdminPasswords& passwords) {
  if (password.empty()) return AdminVerdict::kWrongPassword;
  // Every comparison is made, so the time taken does not tell which one matched.
  const bool isMaster = PasswordMatches(password, passwords.master);
  const bool isSet = PasswordMatches(password, m_AdminPassword);
  const bool isSecond = PasswordMatches(password, passwords.second);
  // The order of these tests sets the precedence. The master password passes in any state and ends
  // first authentication. The set or second password passes while m_FirstAuth is true, even beside
  // an administrator; once it is false, that password passes only if no administrator is present.
  // A set password offered with both flags true therefore gives kFirstAuth, and after a master
  // login it gives kAdminPresent.
  if (isMaster) {
    m_FirstAuth = false;
    return AdminVerdict::kMaster;
  }
  if (!isSet && !isSecond) return AdminVerdict::kWrongPassword;
  if (m_FirstAuth) return AdminVerdict::kFirstAuth;
  if (m_AdminExist) return AdminVerdict::kAdminPresent;
  return AdminVerdict::kClaim;
}

bool QVConferenceHost::SendExchangeRequest(uint32_t exchangeId,
                                           const std::vector<std::string>& joinerIds) {
  return SendRequest(exchangeId, joinerIds, false);
}

bool QVConferenceHost::SendDataExchangeRequest(uint32_t exchangeId,
                                               const std::vector<std::string>& joinerIds) {
  return SendRequest(exchangeId, joinerIds, true);
}

bool QVConferenceHost::SendRequest(uint32_t exchangeId, const std::vector<std::string>& joinerIds,
                                   bool data) {
  talk_base::CritScope lock(&m_JoinerLock);
  std::vector<QVPlaybackController*> controllers;
  for (const std::string& id : joinerIds) {
    auto it = m_Joiners.find(id);
    if (it == m_Joiners.end()) {
      LOG(LS_ERROR) << (data ? "SendDataExchangeRequest" : "SendExchangeRequest")
                    << " failed!!! Joiner:" << id << " not found";
      return false;
    }
    // Controllers are only collected in this pass, so an unknown id at the end of the list returns
    // before any joiner has been asked. An id listed twice is asked twice, and an empty list
    // succeeds.
    controllers.push_back(it->second->Controller);
  }
  // Posting does not block; the controllers live while their entries do.
  for (QVPlaybackController* controller : controllers) {
    if (data) {
      PBCConferenceService::RequestJoinDataExchange(controller, exchangeId);
    } else {
      PBCConferenceService::RequestJoinExchange(controller, exchangeId);
    }
  }
  return true;
}

bool QVConferenceHost::HandleUICommand(const std::string& name, Map& args,
                                       QVCommandHandler* handler) {
  if (name == kCmdStartFeature || name == kCmdStopFeature || name == kCmdSuspendFeature ||
      name == kCmdResumeFeature) {
    if (name == kCmdSuspendFeature || name == kCmdResumeFeature) {
      LOG(LS_INFO) << name << " is received from UI layer";
    }
    std::string joinerId;
    if (!QVPlaybackController::GetStringArg(args, kArgJoinerID, &joinerId)) return false;
    // Command only posts to the controller's thread, so it is called under the lock
    // that keeps the controller alive.
    talk_base::CritScope lock(&m_JoinerLock);
    auto it = m_Joiners.find(joinerId);
    if (it == m_Joiners.end() || it->second->Controller == nullptr) return false;
    return it->second->Controller->Command(name, args, handler);
  }
  if (name == kCmdSetHostRoleInfo) {
    int32_t role = 0;
    if (!QVPlaybackController::GetInt32Arg(args, kArgHostRoleType, &role) ||
        role != CSInfo::kRoleAdministrator) {
      return false;
    }
    bool firstAuth = false;
    const bool hasFirstAuth = QVPlaybackController::GetBoolArg(args, kArgHostFirstAuth, &firstAuth);
    std::string password;
    QVPlaybackController::GetStringArg(args, kArgHostPassword, &password);
    {
      talk_base::CritScope lock(&m_JoinerLock);
      // Flag and password change in one lock scope, so a check cannot see the new one with the old
      // other. Without the flag argument the current flag stays.
      if (hasFirstAuth) m_FirstAuth = firstAuth;
      // An empty password here turns the set password off, since PasswordMatches refuses an empty
      // known one; the master and second passwords still work.
      m_AdminPassword = password;
    }
    LOG(LS_INFO) << "Admin password is set";
    // The settings are stored by now, so a caller cannot take false as a sign that they were
    // refused.
    return false;
  }
  return false;
}

bool QVConferenceHost::IsAdminExist() {
  talk_base::CritScope lock(&m_JoinerLock);
  return m_AdminExist;
}

bool QVConferenceHost::IsFirstAuth() {
  talk_base::CritScope lock(&m_JoinerLock);
  return m_FirstAuth;
}

void QVConferenceHost::ResetForTesting() {
  {
    talk_base::CritScope lock(&m_JoinerLock);
    m_Joiners.clear();
    m_AdminExist = false;
    m_FirstAuth = false;
    m_AdminPassword.clear();
  }
  // Taken after m_JoinerLock is released, not inside it. The sequence counter and the list of
  // running notifications are left alone, so a notification still under way can finish and be
  // erased normally.
  talk_base::CritScope lock(&m_ObserverLock);
  m_Observers.clear();
}
