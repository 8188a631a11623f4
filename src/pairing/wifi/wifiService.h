// The computer's Wi-Fi as the pairing flows see it, over a WifiBackend: the
// networks in range (one record per SSID), a network's properties as a Map,
// association by SSID and password with retries, leaving, power, a saved
// password, and reports to one observer.
//
// Threading: scans may run on a flow's scan thread while the rest runs on main;
// the list, the current SSID and the properties are guarded by a mutex that is
// never held across a backend call or an observer call. The observer is called on
// the thread that ran the scan or the notification. StartConnect blocks for the
// whole association (each attempt bounded by the backend).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/QVObj.h"
#include "pairing/wifi/NetworkProperties.h"
#include "pairing/wifi/QVWlanObserver.h"
#include "platform/WifiBackend.h"

namespace wifi {

// StartConnect, StartDisconnect and GetSavedPassword results.
enum WifiServiceResult : int {
  kWifiAlreadyConnected = 1,
  kWifiOk = 0,
  kWifiNetworkNotFound = -94,
  kWifiPasswordNotFound = -96,
  kWifiNotOnNetwork = -97,
  kWifiConnectFailed = -100,
};

class wifiService {
 public:
  // Association attempts per StartConnect, and the restarts after an invalid key
  // (bounded: a key that stays invalid would restart for ever).
  static constexpr int kConnectAttempts = 5;
  static constexpr int kInvalidKeyRestarts = 1;

  explicit wifiService(std::shared_ptr<WifiBackend> backend);
  // A service over |backend| (null: this platform's) reporting to |observer|
  // (not owned; must outlive it), Init done; null when no adapter opens.
  static std::unique_ptr<wifiService> Open(std::shared_ptr<WifiBackend> backend, QVWlanObserver* observer);
  virtual ~wifiService();
  wifiService(const wifiService&) = delete;
  wifiService& operator=(const wifiService&) = delete;

  virtual bool Init();
  virtual bool Reinit();
  // A new full property map of the listed network, or null (logged).
  virtual std::unique_ptr<Map> GetNetwork(const std::string& key);
  virtual bool SetNetworkProperty(const std::string& key, const QVObj& value);
  // Throws NumBaseException for a map of the wrong shape.
  virtual bool AddNetwork(const std::string& unused, const Map& map, std::string* key);
  virtual bool EnumNetworks(const std::string& type, std::vector<std::unique_ptr<Map>>* list,
                            bool detailed);
  virtual bool RequestNetworkScan();
  virtual int StartConnect(const std::string& ssid, const std::string& password);
  virtual int StartDisconnect(const std::string& ssid);
  virtual int GetSavedPassword(const std::string& key, std::string* password);
  // Not owned; set once after Init, outlives the service.
  virtual void SetObserver(QVWlanObserver* observer);
  virtual void OnInterfaceNotification();
  virtual bool GetCurrentSSID(std::string* ssid);
  virtual bool IsCurrentSSID(const std::string& ssid);
  virtual void Disassociate();
  virtual bool PowerOn();
  virtual std::string InterfaceName();

 private:
  bool RefreshNetworks();
  std::string ConnectionStateOf(const std::string& key);
  int StartConnectWithRestarts(const std::string& ssid, const std::string& password,
                               int restartsLeft);
  void ReportListRebuilt();
  void ReportStateChanged(const std::string& key);

  const std::shared_ptr<WifiBackend> backend_;
  QVWlanObserver* observer_ = nullptr;  // set once before the threads start
  std::mutex mutex_;
  std::vector<NetworkProperties> networks_;  // guarded by mutex_
  std::string currentSSID_;                  // guarded by mutex_
  Map properties_;                           // guarded by mutex_
};

}  // namespace wifi
