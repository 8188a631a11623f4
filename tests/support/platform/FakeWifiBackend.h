// A WifiBackend of the test's making: a scripted scan list, the network the
// adapter is on, a queue of association outcomes (then success), and a record of
// every association asked for.
//
// Threading: the state has a mutex; every call is safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WifiBackend.h"

namespace qvtest {

class FakeWifiBackend : public WifiBackend {
 public:
  struct Association {
    std::string ssid;
    std::string psk;
  };

  // Setup and inspection.
  void SetInitResults(std::deque<bool> results);  // then true
  void SetAccessPoints(std::vector<WifiAccessPoint> points);
  void SetScanFails(bool fails);
  // While held, a scan waits (at most 30 s) until released; WaitForScanWaiting
  // answers once a scan waits there (false after |ms|).
  void HoldScans();
  void ReleaseScans();
  bool WaitForScanWaiting(int ms);
  void SetCurrent(std::string ssid, std::string bssid, WifiLinkState state);
  // Outcomes of the next associations, in order; success once they run out. A
  // success makes the SSID current.
  void QueueAssociateResults(std::deque<WifiAssociateResult> results);
  void SetSavedPassword(std::string ssid, std::string psk);
  void SetPowerFails(bool fails);
  std::vector<Association> associations();
  std::vector<bool> powerCalls();
  int initCount();
  int scanCount();
  int disassociateCount();

  bool Init() override;
  std::string InterfaceName() override;
  bool Scan(std::vector<WifiAccessPoint>* out, int* error) override;
  bool CachedAccessPoints(std::vector<WifiAccessPoint>* out) override;
  std::string CurrentSsid() override;
  std::string CurrentBssid() override;
  WifiLinkState LinkState() override;
  WifiAssociateResult Associate(const std::string& ssid, const std::string& psk) override;
  void Disassociate() override;
  bool SetPower(bool on) override;
  bool GetSavedPassword(const std::string& ssid, std::string* psk) override;

 private:
  std::mutex mutex_;
  std::deque<bool> initResults_;               // guarded by mutex_
  std::vector<WifiAccessPoint> points_;        // guarded by mutex_
  bool scanFails_ = false;                     // guarded by mutex_
  bool scansHeld_ = false;                     // guarded by mutex_
  int scansWaiting_ = 0;                       // guarded by mutex_
  std::condition_variable scanGate_;
  std::string ssid_;                           // guarded by mutex_
  std::string bssid_;                          // guarded by mutex_
  WifiLinkState state_ = WifiLinkState::kDown;  // guarded by mutex_
  std::deque<WifiAssociateResult> associateResults_;  // guarded by mutex_
  std::vector<Association> associations_;      // guarded by mutex_
  std::string savedSsid_;                      // guarded by mutex_
  std::string savedPsk_;                       // guarded by mutex_
  bool powerFails_ = false;                    // guarded by mutex_
  std::vector<bool> powerCalls_;               // guarded by mutex_
  int initCount_ = 0;                          // guarded by mutex_
  int scanCount_ = 0;                          // guarded by mutex_
  int disassociateCount_ = 0;                  // guarded by mutex_
};

}  // namespace qvtest
