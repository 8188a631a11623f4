/*
 * Keeps the saved pairings in memory and moves them to and from one of two stores, the dongle's
 * pairing file or numbered user-defaults keys, with the mode text choosing between them. A record
 * is five strings in fixed order: device name, device MAC, router name, router MAC and password.
 * The password is in clear in memory and enciphered in both stores. DeviceSave and DeviceReLoad
 * change the store and then call DeviceLoad, which rebuilds m_SavedDevices from it and flips a
 * flag to tell the window. The save paths also need the access points from the latest
 * OnWifiScanDone.
 */
#include "pairing/WifiPairingDataStore.h"

#include <string>
#include <utility>
#include <vector>

#include "app/ShellAlerts.h"
#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "core/IniFile.h"
#include "pairing/PairingConfigFile.h"
#include "platform/SecretStore.h"
#include "platform/VolumeList.h"

namespace {

// Logged in place of a password, so that neither the clear nor the enciphered text reaches the
// log.
constexpr char kMasked[] = "****";
constexpr size_t kDongleValueBytes = 512;

// The five user-defaults key formats, in record order.
constexpr const char* kUserDefaultsKeys[5] = {"PairingName%1", "PairingQrxMac%1", "PairingRouterName%1",
                                              "PairingRouterMac%1", "PairingRouterWord%1"};
// config.cfg keys as read, and as written (the router name with a lower-case p,
// as every writer of the format makes it; keys compare without regard to case).
constexpr const char* kDongleReadKeys[5] = {"PairingName1", "PairingQrxMac1", "PairingRouterName1",
                                            "PairingRouterMac1", "PairingRouterWord1"};
constexpr const char* kDongleWriteKeys[5] = {"PairingName1", "PairingQrxMac1", "pairingRouterName1",
                                             "PairingRouterMac1", "PairingRouterWord1"};
// Result codes by field, indexed like the key tables. For the router name, index 2, a missing key
// gives 3.41, an unreadable value 3.42 and a failed write 8.42. Take them from the tables rather
// than computing them: the last write code is 8.64.
constexpr double kDongleKeyMissing[5] = {3.21, 3.31, 3.41, 3.51, 3.61};
constexpr double kDongleKeyUnreadable[5] = {3.22, 3.32, 3.42, 3.52, 3.62};
constexpr double kDongleKeyWriteFailed[5] = {8.22, 8.32, 8.42, 8.52, 8.64};

// Field 2 of record 3 gives "PairingRouterName3". Record numbers start at 1.
QString StoreKey(int field, long n) { return QString::fromLatin1(kUserDefaultsKeys[field]).arg(n); }

// "%f" prints six decimals, so 3.41 is logged as 3.410000.
std::string ResultText(double code) { return QString::asprintf("%f", code).toStdString(); }

// Compares whole strings without regard to case: "tamsink" matches "Tamsink", but
// "Tamsink_MultiSaved" does not.
bool ModeIn(const QString& mode, std::initializer_list<const char*> modes) {
  for (const char* m : modes) {
    if (mode.compare(QString::fromLatin1(m), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

WifiPairingDataStore::Options WifiPairingDataStore::Options::FromShell() {
  Options options;
  options.userDefaults = UserDefaults::standardUserDefaults();
  options.volumes = VolumeList::Create();
  options.importedWords = DefaultSecretStore();
  // Needs userDefaults to be set already, since the key is read from it.
  options.cipherKey = PairingCipherKey::FromUserDefaults(*options.userDefaults);
  return options;
}

// Any callback may be left empty; each is tested before it is called.
WifiPairingDataStore::WifiPairingDataStore(Options options, Callbacks callbacks)
    : m_Options(std::move(options)), m_Callbacks(std::move(callbacks)) {}

// Takes effect at the next load, save or delete, which works the path out again; nothing is
// reloaded here.
void WifiPairingDataStore::setProfile(const QString& labelName, const QString& configPath) {
  m_LabelName = labelName;
  m_ConfigPath = configPath;
}

void WifiPairingDataStore::setDravelinMode(const QString& mode) { m_DravelinMode = mode; }

// Gives 12 lower-case hex digits without separators: 00 1a 2b 3c 4d 5e becomes "001a2b3c4d5e".
// Saved records are matched on this exact text, so a change of format would stop a device from
// replacing its older record.
QString WifiPairingDataStore::MACToString(const std::array<uint8_t, 6>& mac) {
  return QString::asprintf("%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Worked out on each call, so a dongle plugged in later is found. SaveToDongle takes an empty path
// to mean that no volume has the label.
QString WifiPairingDataStore::ConfigFilePath() const {
  return PairingConfigPath(m_Options.volumes.get(), m_LabelName, m_ConfigPath);
}

// Returns a copy of the window's state. Callers take it once and work from that copy, so their
// checks and their writes see the same selection.
WifiPairingWindowState WifiPairingDataStore::State() const {
  return m_Callbacks.windowState ? m_Callbacks.windowState() : WifiPairingWindowState{};
}

// "Tamsink_MultiSaved" is in this list but not in the one for saving: that mode loads and deletes
// on the dongle, while DeviceSave writes to the user defaults.
bool WifiPairingDataStore::DongleModeForLoad() const {
  return ModeIn(m_DravelinMode, {"Tamsink", "Tamsink_MultiSaved", "Brisola"});
}

bool WifiPairingDataStore::DongleModeForSave() const { return ModeIn(m_DravelinMode, {"Tamsink", "Brisola"}); }

// The value itself carries no meaning; the change is the signal. DeviceLoad flips it even when
// nothing was loaded, so the window also learns of an empty list.
void WifiPairingDataStore::ToggleSavedDeviceFlag() {
  m_SavedDeviceFlag = m_SavedDeviceFlag == 0 ? 1 : 0;
  if (m_Callbacks.savedDeviceFlagChanged) m_Callbacks.savedDeviceFlagChanged(m_SavedDeviceFlag);
}

void WifiPairingDataStore::DeviceLoad() {
  m_SavedDevices.clear();
  // These keys belong to the records of one load, so they are cleared together with them.
  m_ImportedWordKeys.clear();
  if (DongleModeForLoad()) {
    LOG(LS_INFO) << "DeviceLoad - Load Data From Dongle";
    loadFromDongle();
  } else {
    LOG(LS_INFO) << "DeviceLoad - Load Data From UserDefaults";
    loadFromUserDefaults();
  }
  ToggleSavedDeviceFlag();
}

// Returns a result code, with the record complete only for kResultOk. After a failure some fields
// may already be filled, so the caller must discard it.
double WifiPairingDataStore::LoadDongleFile(const QString& path, PairingRecord* record) {
  const std::string file = path.toStdString();
  // An empty path counts as a missing file, so an absent dongle and a dongle without a pairing
  // file give the same code.
  switch (path.isEmpty() ? PairingFileKind::kMissing : KindOfPairingFile(file)) {
    case PairingFileKind::kMissing:
      return kNoPairingFile;
    case PairingFileKind::kOther:
      LOG(LS_WARNING) << "loadFromDongle - the pairing file is not a regular file";
      return kFileNotOpened;
    case PairingFileKind::kRegular:
      break;
  }
  // Read only: nothing is written to the dongle by a load.
  IniFile* ini = ini_openFile(file.c_str(), "r");
  if (ini == nullptr) return kFileNotOpened;
  double result = kResultOk;
  QString stored;
  if (ini_findHeading(ini, "Config") != 0) {
    result = kNoHeading;
  } else {
    // Stops at the first field that fails, so the code names that field. The password, index 4, is
    // set aside because it still has to be deciphered.
    for (int i = 0; i < 5 && result == kResultOk; ++i) {
      char value[kDongleValueBytes];
      if (ini_findKey(ini, kDongleReadKeys[i]) != 0) {
        result = kDongleKeyMissing[i];
      } else if (ini_readValue(ini, value, sizeof value) < 0) {
        result = kDongleKeyUnreadable[i];
      } else if (i < 4) {
        (*record)[static_cast<size_t>(i)] = QString::fromUtf8(value);
      } else {
        stored = QString::fromUtf8(value);
      }
    }
  }
  // Both the failing and the successful reads come through here, so the file is closed once before
  // any return.
  ini_closeFile(ini);
  if (result != kResultOk) return result;
  std::optional<QString> clear = DESDecrypt(stored, m_Options.cipherKey);
  if (!clear.has_value()) {
    // The two causes must stay apart: loadFromDongle deletes the file for an undecipherable
    // password but keeps it when the cipher itself cannot be used.
    return m_Options.cipherAvailable() ? kPasswordUndecipherable : kCipherUnavailable;
  }
  (*record)[4] = std::move(*clear);
  return kResultOk;
}

bool WifiPairingDataStore::loadFromDongle() {
  PairingRecord record;
  const double result = LoadDongleFile(ConfigFilePath(), &record);
  m_LastDongleResult = result;
  LOG(LS_INFO) << "loadFromDongle - result = " << ResultText(result);
  if (result == kResultOk) {
    // The dongle file holds a single record, which is always filed under "1".
    m_SavedDevices[QStringLiteral("1")] = std::move(record);
    return true;
  }
  if (result == kCipherUnavailable) {
    LOG(LS_ERROR) << "loadFromDongle - the pairing cipher is unavailable; the pairing file is kept";
  } else if (result == kPasswordUndecipherable) {
    // Only this failure deletes the file and alerts the user. A missing file, heading or key just
    // leaves the list empty.
    DeviceDeleteFromDongle();
    ShellAlerts::ShowModal(
        {QStringLiteral("Warning"),
         QStringLiteral("Unable to identify pairing data, please pair with the receiver again."),
         {}});
  }
  return false;
}

void WifiPairingDataStore::loadFromUserDefaults() {
  UserDefaults& defaults = *m_Options.userDefaults;
  if (!m_Options.cipherAvailable()) {
    // Every password would fail to decipher and the rewrite would drop them all.
    LOG(LS_ERROR) << "loadFromUserDefaults - the pairing cipher is unavailable; the records are kept";
    return;
  }
  static constexpr const char* kLogNames[4] = {
      "loadFromUserDefaults-PairingName = ", "loadFromUserDefaults-PairingQrxMac = ",
      "loadFromUserDefaults-PairingRouterName = ", "loadFromUserDefaults-PairingRouterMac = "};
  std::vector<PairingRecord> loaded;
  bool dropped = false;
  // Records are numbered without gaps from 1, and the first number without a name ends the list. A
  // gap would hide the records behind it, which is why RewriteUserDefaults renumbers them.
  for (long n = 1;; ++n) {
    if (defaults.stringForKey(StoreKey(0, n)).isNull()) break;
    PairingRecord record;
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
      record[static_cast<size_t>(i)] = defaults.stringForKey(StoreKey(i, n));
      if (record[static_cast<size_t>(i)].isNull()) {
        LOG(LS_WARNING) << "loadFromUserDefaults-NSException = missing " << StoreKey(i, n).toStdString();
        complete = false;
        break;
      }
      LOG(LS_INFO) << kLogNames[i] << record[static_cast<size_t>(i)].toStdString();
    }
    if (complete) {
      QString stored = defaults.stringForKey(StoreKey(4, n));
      // A password absent from the settings may be in the secret store under the same key. The key
      // is remembered so that the next successful rewrite can remove the entry there.
      if (stored.isNull() && m_Options.importedWords != nullptr) {
        const std::string key = StoreKey(4, n).toStdString();
        std::string word;
        if (m_Options.importedWords->Lookup(key, &word)) {
          stored = QString::fromStdString(word);
          m_ImportedWordKeys.push_back(key);
        }
      }
      LOG(LS_INFO) << "loadFromUserDefaults-PairingRouterWord = " << kMasked;
      // No stored password and one that does not decipher are treated alike: the whole record is
      // dropped.
      std::optional<QString> clear =
          stored.isNull() ? std::nullopt : DESDecrypt(stored, m_Options.cipherKey);
      if (clear.has_value()) {
        record[4] = std::move(*clear);
      } else {
        complete = false;
      }
    }
    if (complete) {
      // Filed under its original number for now. If record 2 of 3 is bad, the map holds "1" and
      // "3"; the rewrite below stores two records, and the list ends up as "1" and "2".
      m_SavedDevices[QString::number(n)] = record;
      loaded.push_back(std::move(record));
    } else {
      dropped = true;
    }
    LOG(LS_INFO) << "loadFromUserDefaults-finally";
  }
  // The settings are rewritten only when a record was dropped; a clean load leaves them as they
  // were.
  if (!dropped) return;
  LOG(LS_WARNING) << "loadFromUserDefaults-load data error, save data and reload data";
  SaveAllToUserDefaults();
  // The reload: the records that loaded, under the numbers the rewrite gave them.
  m_SavedDevices.clear();
  for (size_t i = 0; i < loaded.size(); ++i) m_SavedDevices[QString::number(i + 1)] = std::move(loaded[i]);
}

void WifiPairingDataStore::DeviceSave() {
  const WifiPairingWindowState state = State();
  // Saving applies to a selected access point; for other row types not even the reload happens.
  if (state.deviceType != TableViewEntity::kAccessPoint) return;
  LOG(LS_INFO) << "cbDeviceSave state = " << state.saveBoxState;
  if (state.saveBoxState == 1) {
    if (DongleModeForSave()) {
      LOG(LS_INFO) << "DeviceSave - Save Data To Dongle";
      SaveToDongle();
    } else {
      LOG(LS_INFO) << "DeviceSave - Save Data To UserDefaults";
      SaveToUserDefaults();
    }
  }
  // Runs whether or not anything was saved, so the list shows what the store really holds.
  DeviceLoad();
}

// The caller must have checked that selectedRow and selectedDevice are set, since both are
// dereferenced here. SaveToDongle does so.
double WifiPairingDataStore::WriteDongleFile(const QString& path, const WifiPairingWindowState& state) {
  const QString ssid = state.selectedRow->Name();
  const auto ap = m_Wifi.constFind(ssid);
  // One value per write key, in the same order. An access point missing from the scan list leaves
  // index 3 empty, which ends the loop with 8.52. The password slot is filled when the loop
  // reaches it.
  std::optional<QString> values[5] = {
      state.selectedDevice->m_Name, MACToString(state.selectedDevice->m_MAC), ssid,
      ap == m_Wifi.constEnd() ? std::nullopt : std::optional<QString>(QString(*ap).remove(QLatin1Char(':'))),
      std::nullopt};
  double result = kResultOk;
  // What was written stays, as a whole file in place of the old one.
  const bool written = EditPairingFile(path.toStdString(), [&](IniFile* ini) {
    ini_findHeading(ini, "Config");
    for (int i = 0; i < 5 && result == kResultOk; ++i) {
      if (i == 4) {
        values[4] = DESEncrypt(state.wifiPassword, m_Options.cipherKey);
        LOG(LS_INFO) << "SaveToDongle-pwd_enc = " << kMasked;
        if (!values[4].has_value()) {
          // Tells an unusable cipher from a password that would not encipher, as the load does.
          result = m_Options.cipherAvailable() ? kPasswordNotEnciphered : kCipherUnavailable;
          break;
        }
      }
      const QByteArray text = values[i].has_value() ? values[i]->toUtf8() : QByteArray();
      // An absent key is held pending by the find, and the write creates it.
      ini_findKey(ini, kDongleWriteKeys[i]);
      if (!values[i].has_value() || ini_writeValue(ini, text.constData()) != 0) {
        result = kDongleKeyWriteFailed[i];
      }
    }
    // True even after a failed field, because the failure travels in result and the edit is still
    // to be kept.
    return true;
  });
  // If the file could not be replaced, that outweighs whatever the fields reported.
  return written ? result : kSaveNotOpened;
}

bool WifiPairingDataStore::SaveToDongle() {
  const WifiPairingWindowState state = State();
  if (state.deviceType != TableViewEntity::kAccessPoint) return false;
  const QString path = ConfigFilePath();
  const std::string file = path.toStdString();
  if (path.isEmpty()) {
    LOG(LS_WARNING) << "Failed to create file: (no volume labelled " << m_LabelName.toStdString() << ")";
    return false;
  }
  // Comes before the kind check below, which would otherwise refuse a dongle that has no pairing
  // file yet.
  if (!CreatePairingFileIfMissing(file)) return false;
  if (!state.selectedRow.has_value() || !state.selectedDevice.has_value()) return false;
  double result = kSaveNotOpened;
  if (KindOfPairingFile(file) != PairingFileKind::kRegular) {
    LOG(LS_WARNING) << "SaveToDongle - the pairing file is not a regular file; left as it is";
  } else {
    result = WriteDongleFile(path, state);
  }
  // Set only when the save got as far as the file; the early returns above leave the previous code
  // in place.
  m_LastDongleResult = result;
  LOG(LS_INFO) << "SaveToDongle - result = " << ResultText(result);
  return result == kResultOk;
}

// Replaces the stored records with the given ones, numbered from 1 in the order given. All
// passwords are enciphered before the first key is touched, so a cipher failure leaves the
// settings unchanged.
bool WifiPairingDataStore::RewriteUserDefaults(const std::vector<PairingRecord>& records) {
  if (!m_Options.cipherAvailable()) {
    LOG(LS_ERROR) << "Pairing records not saved: the pairing cipher is unavailable";
    return false;
  }
  std::vector<QString> stored;
  stored.reserve(records.size());
  for (const PairingRecord& record : records) {
    std::optional<QString> text = DESEncrypt(record[4], m_Options.cipherKey);
    if (!text.has_value()) {
      LOG(LS_ERROR) << "Pairing records not saved: a password does not encipher";
      return false;
    }
    stored.push_back(std::move(*text));
  }
  UserDefaults& defaults = *m_Options.userDefaults;
  // The old records are counted before any are overwritten, to know how many are left over
  // afterwards.
  long former = 0;
  while (!defaults.stringForKey(StoreKey(0, former + 1)).isNull()) ++former;
  long n = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    ++n;
    for (int i = 0; i < 4; ++i) defaults.setString(records[r][static_cast<size_t>(i)], StoreKey(i, n));
    defaults.setString(stored[r], StoreKey(4, n));
  }
  // With five old records and three new ones, numbers 4 and 5 are removed. Left in place, they
  // would follow on from number 3 and come back at the next load.
  for (long k = n + 1; k <= former; ++k) {
    for (int i = 0; i < 5; ++i) defaults.removeObjectForKey(StoreKey(i, k));
  }
  // One write of the whole file: the old records or the new ones, never neither.
  if (!defaults.synchronize()) {
    LOG(LS_ERROR) << "Pairing records: the settings file cannot be written";
    return true;
  }
  // The imported words now live in the settings file with their records.
  if (m_Options.importedWords != nullptr) {
    // Reached only after the settings were written. Removing a word earlier could lose it if that
    // write failed.
    for (const std::string& key : m_ImportedWordKeys) m_Options.importedWords->Remove(key);
  }
  m_ImportedWordKeys.clear();
  return true;
}

// Stores the selected device as the last record, in place of any record with the same MAC. Pairing
// the second of three devices again leaves the other two as 1 and 2 and puts the new one at 3.
// m_SavedDevices itself is unchanged until DeviceLoad runs.
void WifiPairingDataStore::SaveToUserDefaults() {
  const WifiPairingWindowState state = State();
  if (state.deviceType != TableViewEntity::kAccessPoint || !state.selectedRow.has_value() ||
      !state.selectedDevice.has_value()) {
    return;
  }
  const QString ssid = state.selectedRow->Name();
  const auto ap = m_Wifi.constFind(ssid);
  // The router MAC comes from the scan list, so without an entry there the record would be
  // incomplete. The check stands before any change to the settings.
  if (ap == m_Wifi.constEnd()) {
    LOG(LS_WARNING) << "SaveToUserDefaults - the access point is not in the list; nothing saved";
    return;
  }
  const QString mac = MACToString(state.selectedDevice->m_MAC);
  std::vector<PairingRecord> records;
  for (const auto& [number, record] : m_SavedDevices) {
    if (record[1] != mac) records.push_back(record);
  }
  records.push_back({state.selectedDevice->m_Name, mac, ssid, QString(*ap).remove(QLatin1Char(':')),
                     state.wifiPassword});
  RewriteUserDefaults(records);
}

// Makes the settings match memory: a stored record that is not in m_SavedDevices is gone
// afterwards. Callers rely on this to delete.
void WifiPairingDataStore::SaveAllToUserDefaults() {
  std::vector<PairingRecord> records;
  for (const auto& [number, record] : m_SavedDevices) records.push_back(record);
  RewriteUserDefaults(records);
}

// Deletes before it loads. In a dongle mode the whole pairing file goes, whatever row is selected;
// otherwise just the selected saved pairing does.
void WifiPairingDataStore::DeviceReLoad() {
  if (DongleModeForLoad()) {
    LOG(LS_INFO) << "DeviceReLoad - Delete Data From Dongle";
    DeviceDeleteFromDongle();
  } else {
    LOG(LS_INFO) << "DeviceReLoad - Delete Data From UserDefaults";
    DeviceDeleteFromUserDefaults();
  }
  DeviceLoad();
}

bool WifiPairingDataStore::DeviceDeleteFromDongle() {
  return DeletePairingFile(ConfigFilePath());
}

void WifiPairingDataStore::DeviceDeleteFromUserDefaults() {
  const WifiPairingWindowState state = State();
  if (state.deviceType != TableViewEntity::kSavedPairing || !state.selectedRow.has_value()) return;
  const std::shared_ptr<DeviceSaveEntity> saved = state.selectedRow->DataAs<DeviceSaveEntity>();
  if (saved == nullptr) return;
  for (auto it = m_SavedDevices.begin(); it != m_SavedDevices.end(); ++it) {
    if (it->second[1] == saved->DeviceMAC()) {
      m_SavedDevices.erase(it);
      // The erase makes the iterator invalid, so the loop must end here.
      break;
    }
  }
  SaveAllToUserDefaults();
}

// Works on the settings alone; m_SavedDevices keeps its records until the next load. Removing
// record n does not disturb the test for n + 1, so the walk reaches the end of the list.
void WifiPairingDataStore::DeviceDeleteAllFromUserDefaults() {
  UserDefaults& defaults = *m_Options.userDefaults;
  for (long n = 1; !defaults.stringForKey(StoreKey(0, n)).isNull(); ++n) {
    for (int i = 0; i < 5; ++i) defaults.removeObjectForKey(StoreKey(i, n));
  }
  defaults.synchronize();
}

void WifiPairingDataStore::OnWifiScanDone(const QMap<QString, QString>& accessPoints) {
  LOG(LS_INFO) << "OnWifiScanDone";
  // Cleared before the test for an empty result, so a scan that found nothing leaves no old access
  // points to save against. In that case neither the flag nor the flow status changes.
  m_Wifi.clear();
  if (accessPoints.isEmpty()) return;
  m_Wifi = accessPoints;
  // Flipped between 0 and 1 as a change signal, like the saved-device flag.
  m_WifiDataFlag = m_WifiDataFlag == 0 ? 1 : 0;
  if (m_Callbacks.wifiDataFlagChanged) m_Callbacks.wifiDataFlagChanged(m_WifiDataFlag);
  if (State().deviceType != 3 && m_Callbacks.setWifiPairingFlowStatus) {
    m_Callbacks.setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  }
}
