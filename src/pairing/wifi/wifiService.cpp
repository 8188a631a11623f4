/*
 * Keeps a list of the networks in range and joins or leaves them through the backend.
 * RefreshNetworks builds a new list from a scan, swaps it in and reports it; GetNetwork and
 * OnInterfaceNotification then correct the connection state of single records. Properties are kept
 * apart from the list, by key, so a new scan does not lose them. Init must succeed before the
 * other calls, which use the backend unchecked. The mutex is not recursive, so RefreshNetworks and
 * the report helpers, which may lock it themselves, must be called with it free.
 */
#include "pairing/wifi/wifiService.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Logging.h"

namespace wifi {

namespace {

// These two results are tried again; any other failure ends StartConnect's loop at once.
bool IsRetriedFailure(WifiAssociateResult result) {
  return result == kWifiAssociateTimeout || result == kWifiAssociateInvalidKey;
}

}  // namespace

wifiService::wifiService(std::shared_ptr<WifiBackend> backend) : backend_(std::move(backend)) {}

wifiService::~wifiService() = default;

bool wifiService::Init() {
  if (!backend_ || !backend_->Init()) {
    LOG(LS_ERROR) << "Failed to initialize default interface.";
    return false;
  }
  return true;
}

bool wifiService::Reinit() { return Init(); }

std::unique_ptr<wifiService> wifiService::Open(std::shared_ptr<WifiBackend> backend, QVWlanObserver* observer) {
  auto service = std::make_unique<wifiService>(backend ? std::move(backend) : MakeDefaultWifiBackend());
  if (!service->Init()) return nullptr;
  // Set before the caller gets the service and can start a scan on it.
  service->SetObserver(observer);
  return service;
}

// Asks the backend, so callers take the state before they lock the mutex. On the current SSID, any
// link state but kConnected counts as "Connecting".
std::string wifiService::ConnectionStateOf(const std::string& key) {
  if (backend_->CurrentSsid() != key) return "NotConnected";
  return backend_->LinkState() == WifiLinkState::kConnected ? "Connected" : "Connecting";
}

bool wifiService::RefreshNetworks() {
  std::vector<WifiAccessPoint> points;
  int error = 0;
  // A failed scan leaves the old list in place and sends no report.
  if (!backend_->Scan(&points, &error)) {
    LOG(LS_ERROR) << "scanForNetworksWithName Error:" << error;
    return false;
  }
  const std::string currentBssid = backend_->CurrentBssid();
  // One state read per refresh: only the current SSID's record can differ.
  const std::string currentSsid = backend_->CurrentSsid();
  const std::string currentState = ConnectionStateOf(currentSsid);
  std::vector<NetworkProperties> list;
  for (const WifiAccessPoint& point : points) {
    const std::string& key = point.ssid;
    auto record = std::find_if(list.begin(), list.end(),
                               [&](const NetworkProperties& p) { return p.GUID == key; });
    // Must be worked out before emplace_back, which may move the vector's storage and invalidate
    // |record|; the iterator is then fetched again.
    const bool isNew = record == list.end();
    if (isNew) {
      list.emplace_back();
      record = list.end() - 1;
      record->GUID = key;
    }
    // The first access point of an SSID makes the record, and the one in use replaces its details.
    // If "Home" is seen as A (2400) and then B (5000), with B in use, the record ends with B's
    // BSSID, signal and Frequency 5000, and FrequencyList {2400, 5000}. Were B not in use, only
    // its band would be added. The empty test keeps a point without a BSSID from matching an empty
    // current one.
    if (isNew || (!point.bssid.empty() && point.bssid == currentBssid)) {
      record->ConnectionState = key == currentSsid ? currentState : "NotConnected";
      record->FillFromScan(point);
    } else {
      record->FrequencyList.insert(point.band == 2400 ? 2400 : 5000);
    }
  }
  std::stable_sort(list.begin(), list.end(), NetworkOrder);
  {
    // Scanning and sorting are done by now, so other threads wait only for the move.
    std::lock_guard<std::mutex> lock(mutex_);
    networks_ = std::move(list);
  }
  ReportListRebuilt();
  return true;
}

void wifiService::ReportListRebuilt() {
  if (observer_ == nullptr) return;
  Map map;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and reported after it is released, so the observer can call back into
    // the service without a deadlock.
    for (const NetworkProperties& record : networks_) map[record.GUID] = QVObj(record.BSSID);
  }
  observer_->OnNetworkChanged(kWlanListRebuilt, &map);
}

void wifiService::ReportStateChanged(const std::string& key) {
  if (observer_ == nullptr) return;
  Map map;
  map[key] = QVObj();
  observer_->OnNetworkChanged(kWlanStateChanged, &map);
}

std::unique_ptr<Map> wifiService::GetNetwork(const std::string& key) {
  const std::string state = ConnectionStateOf(key);
  std::lock_guard<std::mutex> lock(mutex_);
  for (NetworkProperties& record : networks_) {
    if (record.GUID != key) continue;
    // Written back to the list too, so a later EnumNetworks shows the state just read.
    record.ConnectionState = state;
    return std::make_unique<Map>(record.ToPropertyMap(true));
  }
  LOG(LS_INFO) << "Network not found:" << key;
  return nullptr;
}

bool wifiService::SetNetworkProperty(const std::string& key, const QVObj& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = properties_.find(key);
  // A missing or nil entry is replaced; there is nothing to merge into.
  if (found != properties_.end() && found->second.GetType() != OT_NIL) {
    found->second.Merge(value);
  } else {
    properties_[key] = value;
  }
  return true;
}

bool wifiService::AddNetwork(const std::string& /*unused*/, const Map& map, std::string* key) {
  NetworkProperties record;
  // The record serves to check the map's shape and to get the SSID; what gets stored is the
  // caller's whole map.
  if (!record.FromPropertyMap(map)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const NetworkProperties& listed : networks_) {
    // A network already in the list is refused and nothing is stored.
    if (listed.GUID == record.SSID) return false;
  }
  properties_[record.SSID] = QVObj(map);
  if (key != nullptr) *key = record.SSID;
  return true;
}

bool wifiService::EnumNetworks(const std::string& type, std::vector<std::unique_ptr<Map>>* list,
                               bool detailed) {
  if (!type.empty() && type != "All" && type != "WiFi") return false;
  bool empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    empty = networks_.empty();
  }
  // Scans on first use. The lock was released above because RefreshNetworks takes it. If the scan
  // fails, the result is still true and nothing is added to |list|.
  if (empty) RefreshNetworks();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const NetworkProperties& record : networks_) {
    list->push_back(std::make_unique<Map>(record.ToPropertyMap(detailed)));
  }
  return true;
}

bool wifiService::RequestNetworkScan() {
  LOG(LS_INFO) << "*** RequestNetworkScan";
  return RefreshNetworks();
}

int wifiService::StartConnect(const std::string& ssid, const std::string& password) {
  return StartConnectWithRestarts(ssid, password, kInvalidKeyRestarts);
}

int wifiService::StartConnectWithRestarts(const std::string& ssid, const std::string& password,
                                          int restartsLeft) {
  LOG(LS_INFO) << "***wifi service StartConnect: " << ssid;
  // Returns 1, not kWifiOk, so a caller must accept both as being on the network.
  if (backend_->CurrentSsid() == ssid) return kWifiAlreadyConnected;

  std::vector<WifiAccessPoint> cached;
  bool found = false;
  // An SSID missing from the backend's cached access points ends the call before any association
  // is tried.
  if (backend_->CachedAccessPoints(&cached)) {
    for (const WifiAccessPoint& point : cached) {
      LOG(LS_VERBOSE) << "network ssid : " << point.ssid << ", target ssid : " << ssid;
      if (point.ssid == ssid) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    LOG(LS_INFO) << "StartConnect - scanForNetworksWithName failed!!! ";
    return kWifiNetworkNotFound;
  }

  std::string psk = password;
  if (psk.empty()) {
    // Held only for the lookup; Associate below can block for long and must run without it.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = properties_.find(ssid);
    if (entry != properties_.end() && entry->second.GetType() == OT_MAP) {
      const Map& map = entry->second.ToMap();
      const auto passphrase = map.find("Passphrase");
      if (passphrase != map.end() && passphrase->second.GetType() == OT_STR) {
        psk = passphrase->second.ToCString();
      }
    }
  }

  int retried = 0;
  WifiAssociateResult last = kWifiAssociateFailed;
  // A key that stays invalid gets 5 attempts, a Reinit and 5 more, 10 in all, before
  // kWifiConnectFailed. Timeouts alone stop after 5.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    last = backend_->Associate(ssid, psk);
    if (last == kWifiAssociateOk) return kWifiOk;
    if (!IsRetriedFailure(last)) break;
    ++retried;
    LOG(LS_INFO) << "wifiService:associateToNetwork failed! error code:" << static_cast<int>(last)
                 << " attempt to retry associating. " << attempt << " time";
  }
  LOG(LS_INFO) << "StartConnect - associateToNetwork failed!!! re-try times:" << retried;
  // Only the last attempt's result counts: four invalid keys followed by a timeout cause no
  // restart.
  if (last == kWifiAssociateInvalidKey && restartsLeft > 0 && Reinit()) {
    // Passes the caller's |password|, not |psk|, so an empty one is looked up again in the stored
    // properties.
    return StartConnectWithRestarts(ssid, password, restartsLeft - 1);
  }
  return kWifiConnectFailed;
}

int wifiService::StartDisconnect(const std::string& ssid) {
  LOG(LS_INFO) << "*** StartDisconnect: " << ssid;
  if (backend_->CurrentSsid() != ssid) return kWifiNotOnNetwork;
  // Leaves by switching the adapter off and on again. If switching off fails, switching on is not
  // tried.
  if (!backend_->SetPower(false) || !backend_->SetPower(true)) {
    LOG(LS_INFO) << "StartDisconnect - associateToNetwork failed!!!";
    return kWifiConnectFailed;
  }
  return kWifiOk;
}

int wifiService::GetSavedPassword(const std::string& key, std::string* password) {
  std::string psk;
  if (!backend_->GetSavedPassword(key, &psk)) return kWifiPasswordNotFound;
  // |password| may be null to ask only whether one is saved; it is left untouched on failure.
  if (password != nullptr) *password = std::move(psk);
  return kWifiOk;
}

void wifiService::SetObserver(QVWlanObserver* observer) { observer_ = observer; }

void wifiService::OnInterfaceNotification() {
  const std::string key = backend_->CurrentSsid();
  LOG(LS_INFO) << " *** Got Notification: " << key;
  std::string previous;
  bool previousListed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // On a move from "Home" to "Cafe", Home's record becomes "NotConnected" and is reported first,
    // then Cafe's state is updated and reported. A repeated notification for the same SSID skips
    // the first half.
    if (key != currentSSID_) {
      previous = currentSSID_;
      for (NetworkProperties& record : networks_) {
        if (record.GUID == previous) {
          record.ConnectionState = "NotConnected";
          previousListed = true;
        }
      }
      currentSSID_ = key;
    }
  }
  if (previousListed) ReportStateChanged(previous);
  // No network is joined now, so the report on the previous one was all there was to send.
  if (key.empty()) return;
  const std::string state = ConnectionStateOf(key);
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (NetworkProperties& record : networks_) {
      if (record.GUID == key) {
        record.ConnectionState = state;
        listed = true;
      }
    }
  }
  // A network not yet listed needs a scan, whose kWlanListRebuilt report, if it succeeds, comes
  // before the state report below.
  if (!listed) RefreshNetworks();
  ReportStateChanged(key);
}

bool wifiService::GetCurrentSSID(std::string* ssid) {
  if (ssid == nullptr) return false;
  *ssid = backend_->CurrentSsid();
  return true;
}

bool wifiService::IsCurrentSSID(const std::string& ssid) { return backend_->CurrentSsid() == ssid; }

void wifiService::Disassociate() { backend_->Disassociate(); }

bool wifiService::PowerOn() { return backend_->SetPower(true); }

std::string wifiService::InterfaceName() { return backend_->InterfaceName(); }

}  // namespace wifi
