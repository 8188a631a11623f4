// The narrow face of the system and server objects that the pairing flows and the
// connection window use: discovery (observers, scans, the LAN probe), the LAN
// domain handle, the receivers' login port, the login, the current login record
// and the control mode. The default one forwards to a
// QVSystem and an OVCServer; tests script their own.
//
// Threading: as the objects behind it: calls on the main thread, except
// ProbeBelonging, which the windows run on a probe thread of their own (it blocks
// its caller for the probe's bounded waits); observers hear reports on the
// tracers' threads. Login blocks the main thread for the login's bounded waits;
// StartLogin does not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class BelongingsRecordApple;
class BelongingsScanObserver;
class OVCServer;
class QVSystem;

class ReceiverFacade {
 public:
  virtual ~ReceiverFacade() = default;

  virtual bool AddBelongingsObserver(BelongingsScanObserver* observer) = 0;
  // An observer held by std::shared_ptr, pinned for each report that reaches it
  // (QVSystem), so its owner may let it go once RemoveBelongingsObserver returned
  // even when a report overran the removal's wait. By default: as a raw observer.
  virtual bool AddSharedBelongingsObserver(const std::shared_ptr<BelongingsScanObserver>& observer) {
    return AddBelongingsObserver(observer.get());
  }
  virtual void RemoveBelongingsObserver(BelongingsScanObserver* observer) = 0;
  virtual bool StartScanBelongings() = 0;
  virtual void StopScanBelongings() = 0;
  virtual bool StartProbeLanDomain() = 0;
  virtual void StopProbeLanDomain() = 0;
  virtual bool ProbeBelonging(BelongingsRecordApple* record) = 0;
  virtual void* DomainHandle() = 0;
  // The port that logins connect to (the system object's option).
  virtual int32_t LoginPort() = 0;
  // The server's login result (3 when not idle, else the player's code).
  virtual int32_t Login(BelongingsRecordApple* record) = 0;
  // The same login, for a window that must keep running meanwhile: |done| gets
  // Login's result on the main thread, once (at once for a refusal; otherwise once
  // the login ended, unless the server went first). This default logs in on the
  // spot and answers at once.
  virtual void StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                          std::function<void(int32_t)> done);
  // A copy of the current login's record; null when not logged in.
  virtual std::unique_ptr<BelongingsRecordApple> GetCurrentLoginRecord() = 0;
  virtual int32_t CurrentControlMode() = 0;
};

// Forwards to |system| and |server| (neither owned; the system may be null: the
// discovery calls then answer false / nothing, a null domain handle).
class DefaultReceiverFacade : public ReceiverFacade {
 public:
  DefaultReceiverFacade(QVSystem* system, std::shared_ptr<OVCServer> server);

  bool AddBelongingsObserver(BelongingsScanObserver* observer) override;
  bool AddSharedBelongingsObserver(const std::shared_ptr<BelongingsScanObserver>& observer) override;
  void RemoveBelongingsObserver(BelongingsScanObserver* observer) override;
  bool StartScanBelongings() override;
  void StopScanBelongings() override;
  bool StartProbeLanDomain() override;
  void StopProbeLanDomain() override;
  bool ProbeBelonging(BelongingsRecordApple* record) override;
  void* DomainHandle() override;
  // Without a system object: the options' default.
  int32_t LoginPort() override;
  int32_t Login(BelongingsRecordApple* record) override;
  // The server's connect runs on its login thread (OVCServer::StartLogin).
  void StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                  std::function<void(int32_t)> done) override;
  std::unique_ptr<BelongingsRecordApple> GetCurrentLoginRecord() override;
  int32_t CurrentControlMode() override;

 private:
  QVSystem* const m_System;
  const std::shared_ptr<OVCServer> m_Server;
};
