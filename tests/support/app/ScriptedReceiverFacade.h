// A ReceiverFacade for the pairing flows' and windows' tests: it records every call
// ("Login:<record name>", "ProbeBelonging:<record name>", the other names as they
// are), answers what the test injects, and delivers scan reports to the observers
// added to it when the test asks (on the calling thread).
//
// Threading: calls and reports from any thread; observers are called without the
// lock held.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
  };

  // What a login was given: the record's name, owner id and password.
  struct LoginSeen {
    std::string name;
    std::string ownerId;
    std::string password;
  };

  void SetAnswers(const Answers& answers);
  std::vector<std::string> Calls() const;
  std::vector<LoginSeen> Logins() const;

  // Scan reports to every observer: a found record (status 1 or 4 first, as the
  // system object reports), a lost one, or only a status.
  void ReportFound(BelongingsRecordApple* record, int32_t status = 1);
  void ReportLost(BelongingsRecordApple* record, int32_t status = 1);
  void ReportStatus(int32_t status);

  bool AddBelongingsObserver(BelongingsScanObserver* observer) override;
  void RemoveBelongingsObserver(BelongingsScanObserver* observer) override;
  bool StartScanBelongings() override;
  void StopScanBelongings() override;
  bool StartProbeLanDomain() override;
  void StopProbeLanDomain() override;
  bool ProbeBelonging(BelongingsRecordApple* record) override;
  void* DomainHandle() override;
  int32_t Login(BelongingsRecordApple* record) override;
  int32_t CurrentControlMode() override;

 private:
  void Record(const std::string& call);
  std::vector<BelongingsScanObserver*> Observers() const;

  mutable std::mutex m_Mutex;
  Answers m_Answers;                               // guarded by m_Mutex
  std::vector<std::string> m_Calls;                // guarded by m_Mutex
  std::vector<LoginSeen> m_Logins;                 // guarded by m_Mutex
  std::vector<BelongingsScanObserver*> m_Observers;  // guarded by m_Mutex
};

}  // namespace apptest
