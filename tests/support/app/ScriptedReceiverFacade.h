// A ReceiverFacade for the pairing flows' and windows' tests: it records every call
// ("Login:<record name>", "ProbeBelonging:<record name>", the other names as they
// are), answers what the test injects, and delivers scan reports to the observers
// added to it when the test asks (on the calling thread). A successful probe fills
// the record's name and version from the answers (when a name is given).
//
// Threading: calls and reports from any thread; observers are called without the
// lock held. As the system object does, RemoveBelongingsObserver returns once no
// report into that observer runs on another thread (bounded: 30 s).
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/ReceiverFacade.h"

namespace apptest {

class ScriptedReceiverFacade : public ReceiverFacade {
 public:
  struct Answers {
    bool scan = true;
    bool probeDomain = true;
    bool probe = true;
    void* domainHandle = nullptr;
    int32_t login = 0;
    int32_t controlMode = 0;
    int32_t loginPort = 6618;
    // What a successful probe puts into the record (nothing when the name is empty).
    std::string probedName = std::string();
    uint32_t probedVersion = 0;
    // Runs inside Login (unlocked) before the record is looked at, as the shell's
    // handlers of the connect status do.
    std::function<void()> duringLogin = nullptr;
    // Runs inside ProbeBelonging (unlocked, on the probing thread) before it answers.
    std::function<void()> duringProbe = nullptr;
    // StartLogin records the login as Login does and keeps its answer until
    // AnswerHeldLogin (a receiver that has not answered yet).
    bool holdLogins = false;
  };

  // What a login was given: the record's name, owner id, password, address, port,
  // wanted feature and way.
  struct LoginSeen {
    std::string name;
    std::string ownerId;
    std::string password;
    std::string address = std::string();
    int32_t port = 0;
    uint32_t wantedFeature = 0;
    int32_t commWay = 0;
  };

  void SetAnswers(const Answers& answers);
  std::vector<std::string> Calls() const;
  std::vector<LoginSeen> Logins() const;

  // Scan reports to every observer: a found record (status 1 or 4 first, as the
  // system object reports), a lost one, or only a status.
  void ReportFound(BelongingsRecordApple* record, int32_t status = 1);
  void ReportLost(BelongingsRecordApple* record, int32_t status = 1);
  void ReportStatus(int32_t status);
  // The current login's record (a copy is answered); Clear: none.
  void SetCurrentLogin(const QString& name, const QString& address);
  // Answers the held login with |result| on the calling thread; false when none
  // is held.
  bool AnswerHeldLogin(int32_t result);
  bool LoginHeld() const;
  void ClearCurrentLogin();

  bool AddBelongingsObserver(BelongingsScanObserver* observer) override;
  void RemoveBelongingsObserver(BelongingsScanObserver* observer) override;
  bool StartScanBelongings() override;
  void StopScanBelongings() override;
  bool StartProbeLanDomain() override;
  void StopProbeLanDomain() override;
  bool ProbeBelonging(BelongingsRecordApple* record) override;
  void* DomainHandle() override;
  int32_t LoginPort() override;
  int32_t Login(BelongingsRecordApple* record) override;
  // Answers at once as Login does, unless Answers::holdLogins.
  void StartLogin(std::unique_ptr<BelongingsRecordApple> record, std::function<void(int32_t)> done) override;
  std::unique_ptr<BelongingsRecordApple> GetCurrentLoginRecord() override;
  int32_t CurrentControlMode() override;

 private:
  void Record(const std::string& call);
  // Calls |report| on every observer, each marked as in flight meanwhile.
  void Deliver(const std::function<void(BelongingsScanObserver*)>& report);

  mutable std::mutex m_Mutex;
  Answers m_Answers;                               // guarded by m_Mutex
  std::vector<std::string> m_Calls;                // guarded by m_Mutex
  std::vector<LoginSeen> m_Logins;                 // guarded by m_Mutex
  std::vector<BelongingsScanObserver*> m_Observers;  // guarded by m_Mutex
  // The reports running now: observer and reporting thread; guarded by m_Mutex.
  std::vector<std::pair<BelongingsScanObserver*, std::thread::id>> m_InFlight;
  std::condition_variable m_Landed;
  std::unique_ptr<BelongingsRecordApple> m_CurrentLogin;  // guarded by m_Mutex
  std::function<void(int32_t)> m_HeldLogin;               // guarded by m_Mutex
};

}  // namespace apptest
