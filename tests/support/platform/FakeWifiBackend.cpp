/*
 * Stands in for a Wi-Fi adapter in tests: setters script what the backend calls answer, and
 * several of those calls count or record themselves for the test to read back. The methods that
 * touch state share one mutex, so a test thread can change the script while another thread uses
 * the backend. A scan can be parked on a condition variable, which lets a test act while a scan is
 * known to be in progress.
 */
#include "support/platform/FakeWifiBackend.h"

#include <chrono>
#include <utility>

namespace qvtest {

void FakeWifiBackend::SetInitResults(std::deque<bool> results) {
  std::lock_guard<std::mutex> lock(mutex_);
  initResults_ = std::move(results);
}

void FakeWifiBackend::SetAccessPoints(std::vector<WifiAccessPoint> points) {
  std::lock_guard<std::mutex> lock(mutex_);
  points_ = std::move(points);
}

void FakeWifiBackend::SetScanFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  scanFails_ = fails;
}

void FakeWifiBackend::SetCurrent(std::string ssid, std::string bssid, WifiLinkState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  ssid_ = std::move(ssid);
  bssid_ = std::move(bssid);
  state_ = state;
}

void FakeWifiBackend::QueueAssociateResults(std::deque<WifiAssociateResult> results) {
  std::lock_guard<std::mutex> lock(mutex_);
  associateResults_ = std::move(results);
}

void FakeWifiBackend::SetSavedPassword(std::string ssid, std::string psk) {
  std::lock_guard<std::mutex> lock(mutex_);
  savedSsid_ = std::move(ssid);
  savedPsk_ = std::move(psk);
}

void FakeWifiBackend::SetPowerFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerFails_ = fails;
}

std::vector<FakeWifiBackend::Association> FakeWifiBackend::associations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return associations_;
}

std::vector<bool> FakeWifiBackend::powerCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return powerCalls_;
}

int FakeWifiBackend::initCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initCount_;
}

int FakeWifiBackend::scanCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return scanCount_;
}

int FakeWifiBackend::disassociateCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disassociateCount_;
}

bool FakeWifiBackend::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++initCount_;
  // Scripted results are used up one per call: with {false, true} the first call fails and the
  // later ones succeed.
  if (initResults_.empty()) return true;
  const bool result = initResults_.front();
  initResults_.pop_front();
  return result;
}

std::string FakeWifiBackend::InterfaceName() { return "wlfake0"; }

void FakeWifiBackend::HoldScans() {
  std::lock_guard<std::mutex> lock(mutex_);
  scansHeld_ = true;
}

void FakeWifiBackend::ReleaseScans() {
  std::lock_guard<std::mutex> lock(mutex_);
  scansHeld_ = false;
  // scanGate_ serves both the held scans and WaitForScanWaiting, so every waiter is woken; a
  // single wake-up could reach the wrong one.
  scanGate_.notify_all();
}

bool FakeWifiBackend::WaitForScanWaiting(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate tests the count, so a scan that was already waiting before this call is seen at
  // once.
  return scanGate_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return scansWaiting_ > 0; });
}

bool FakeWifiBackend::Scan(std::vector<WifiAccessPoint>* out, int* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++scanCount_;
  if (scansHeld_) {
    ++scansWaiting_;
    scanGate_.notify_all();
    // The wait gives up the mutex, so the test can go on calling setters. The failure flag and the
    // list are read only afterwards, so changes made during the hold show in this scan's result.
    // After 30 s the scan goes on even if still held.
    scanGate_.wait_for(lock, std::chrono::seconds(30), [&] { return !scansHeld_; });
    --scansWaiting_;
  }
  if (scanFails_) {
    if (error != nullptr) *error = -1;
    return false;
  }
  *out = points_;
  return true;
}

bool FakeWifiBackend::CachedAccessPoints(std::vector<WifiAccessPoint>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  *out = points_;
  return true;
}

std::string FakeWifiBackend::CurrentSsid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ssid_;
}

std::string FakeWifiBackend::CurrentBssid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bssid_;
}

WifiLinkState FakeWifiBackend::LinkState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

WifiAssociateResult FakeWifiBackend::Associate(const std::string& ssid, const std::string& psk) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the outcome is chosen, so refused attempts are listed too.
  associations_.push_back({ssid, psk});
  WifiAssociateResult result = kWifiAssociateOk;
  if (!associateResults_.empty()) {
    result = associateResults_.front();
    associateResults_.pop_front();
  }
  // A failed outcome leaves the current SSID and link state as they were.
  if (result == kWifiAssociateOk) {
    ssid_ = ssid;
    state_ = WifiLinkState::kConnected;
  }
  return result;
}

void FakeWifiBackend::Disassociate() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++disassociateCount_;
  ssid_.clear();
  bssid_.clear();
  state_ = WifiLinkState::kDown;
}

bool FakeWifiBackend::SetPower(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerCalls_.push_back(on);
  return !powerFails_;
}

bool FakeWifiBackend::GetSavedPassword(const std::string& ssid, std::string* psk) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty saved SSID means nothing is stored, so a query for an empty name fails too; |psk| is
  // left untouched on failure.
  if (savedSsid_.empty() || ssid != savedSsid_) return false;
  *psk = savedPsk_;
  return true;
}

}  // namespace qvtest
