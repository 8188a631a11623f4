// The process-wide registry of the joiners of the conference this computer hosts.
// Each host-mode conference controller registers its peer under the peer's joiner
// id when its thread starts and unregisters it when it ends; the peer's
// "SetAttributes" changes its role and user name. The host also keeps the
// administrator state (an administrator present, the administrator password set by
// the host's user interface, the first-authentication flag) and checks
// administrator passwords, asks joiners' controllers to join exchanges, stops the
// controller of a joiner id, hands GUI commands to a joiner's controller and tells
// observers about joiners that join, leave or change.
//
// Creating the host creates the process-wide message- and data-exchange managers
// and their one worker thread; they exist from the host's first use. The host
// itself is created on first use and never destroyed.
//
// Administrator passwords: the master and second passwords are configuration keys
// (PBCConferenceServiceConfiguration), read at each check. An empty supplied
// password never passes, an empty configured or set password matches nothing, and
// passwords are compared in constant time and never logged.
//
// Threading: every call is safe from any thread. m_JoinerLock guards the joiners,
// their records, the administrator flags and the password; m_ObserverLock guards the
// observers. Observers are called with neither held; a controller is called under
// m_JoinerLock only to post to it or ask its thread to quit, never to wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Thread.h"
#include "conference/CSInfo.h"
#include "core/Map.h"

class QVCommandHandler;
class QVConferenceObserver;
class QVDataExchangeManager;
class QVMessageExchangeManager;

class QVConferenceHost {
 public:
  // How long RemoveObserver waits for notifications that were under way, and a
  // notification for the earlier ones.
  static constexpr int kObserverWaitMs = 10000;

  static QVConferenceHost* GetInstance();

  // Registers a copy of |info|; false (nothing changed) when the id is registered.
  bool Join(const CSInfo& info);
  // Unregisters info.JoinerID when its entry is served by info.Controller (any
  // controller when that is null), so one controller never removes another's entry.
  void Leave(const CSInfo& info);
  // Changes the role (FieldMask kFieldRoleType; only roles 1 and 2 are taken) and/or
  // the user name (kFieldUserName); false when the id is not registered or the role
  // is refused.
  bool UpdateJoiner(const CSInfo& info);
  // Not owned. RemoveObserver takes out the first occurrence and returns once no
  // notification that may still call it runs on another thread (bounded).
  void AddObserver(QVConferenceObserver* observer);
  void RemoveObserver(QVConferenceObserver* observer);
  bool IsJoinerExist(const std::string& joinerId);
  // Whether |joinerId| is registered from the IPv4 address of |address|; an
  // address missing on either side matches nothing.
  bool IsJoinerFrom(const std::string& joinerId, const talk_base::SocketAddress& address);
  // Asks the thread of the controller serving |joinerId| to quit, when it is a
  // host-mode conference controller; does not wait for it (the caller polls
  // IsJoinerExist). False when there is no such joiner or controller.
  bool KickJoiner(const std::string& joinerId);
  // Role 2: whether |password| makes its sender the administrator (see the file
  // comment; the check and the claim are one step). Other roles: true.
  bool CheckAdminPassword(int32_t roleType, const std::string& password);
  // A registered joiner asks for role 2 with |password|: the check above and the
  // record (role 2; the user name too when info.FieldMask has kFieldUserName) are
  // one step under m_JoinerLock, then observers hear status 3. Answers 0, or
  // kClaimWrongPassword (also for an id that is not registered) or
  // kClaimAdminPresent (a refused password while an administrator is present).
  static constexpr int32_t kClaimWrongPassword = -1;
  static constexpr int32_t kClaimAdminPresent = -2;
  int32_t ClaimAdministrator(const CSInfo& info, const std::string& password);
  // Asks every listed joiner's controller to join the exchange; all or nothing:
  // false, nothing asked, when one is not registered.
  bool SendExchangeRequest(uint32_t exchangeId, const std::vector<std::string>& joinerIds);
  bool SendDataExchangeRequest(uint32_t exchangeId, const std::vector<std::string>& joinerIds);
  // A GUI command for a joiner's controller ("QV_PBC_CMD_StartFeature",
  // "QV_PBC_CMD_StopFeature", "QV_PBC_CMD_SuspendFeature",
  // "QV_PBC_CMD_ResumeFeature" with "JoinerID": what its Command answers) or for
  // the administrator settings ("QV_PBC_CMD_Set_Host_RoleInfo": false).
  bool HandleUICommand(const std::string& name, Map& args, QVCommandHandler* handler);

  bool IsAdminExist();
  bool IsFirstAuth();
  // The worker thread of both exchange managers.
  talk_base::Thread* GetExchangeThread() { return &m_ExchangeThread; }

  // Tests: forgets every joiner, observer, flag and the set password.
  void ResetForTesting();

 private:
  enum class AdminVerdict { kMaster, kFirstAuth, kClaim, kWrongPassword, kAdminPresent };
  struct AdminPasswords {
    std::string master;
    std::string second;
  };

  QVConferenceHost();

  static AdminPasswords ReadAdminPasswords();
  // The password steps of the administrator check; m_JoinerLock held. Changes
  // nothing but m_FirstAuth (cleared by the master password).
  AdminVerdict CheckPasswordLocked(const std::string& password, const AdminPasswords& passwords);

  bool SendRequest(uint32_t exchangeId, const std::vector<std::string>& joinerIds, bool data);
  // Whether a registered joiner other than |except| has role 2; m_JoinerLock held.
  bool OtherAdministratorLocked(const std::string& except) const;
  // Takes the next notification's place in the order; called in the same
  // m_JoinerLock scope as the change it reports (m_JoinerLock before
  // m_ObserverLock, never the other way).
  uint64_t ReserveNotification();
  // Tells the observers of |status| once every notification reserved before
  // |sequence| on another thread has been told (bounded by kObserverWaitMs).
  void Notify(int status, const Map& info, uint64_t sequence);

  talk_base::CriticalSection m_JoinerLock;
  bool m_AdminExist = false;                                 // guarded by m_JoinerLock
  bool m_FirstAuth = false;                                  // guarded by m_JoinerLock
  std::map<std::string, std::unique_ptr<CSInfo>> m_Joiners;  // guarded by m_JoinerLock
  std::string m_AdminPassword;                               // guarded by m_JoinerLock

  talk_base::CriticalSection m_ObserverLock;
  std::condition_variable_any m_NotificationEnded;
  std::vector<QVConferenceObserver*> m_Observers;  // guarded by m_ObserverLock
  // The notifications reserved and not yet told: their sequence number and thread.
  std::map<uint64_t, std::thread::id> m_Notifying;  // guarded by m_ObserverLock
  uint64_t m_NextNotification = 1;                  // guarded by m_ObserverLock

  talk_base::Thread m_ExchangeThread;
  std::unique_ptr<QVMessageExchangeManager> m_pMessageExchanges;
  std::unique_ptr<QVDataExchangeManager> m_pDataExchanges;
};
