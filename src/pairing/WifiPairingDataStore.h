// The Wi-Fi pairing window's saved pairings and access points, and its store
// operations (names kept from the window): pairings live either in the dongle's
// "config.cfg" (one pairing, record "1") or in the user defaults (records
// "PairingName1".."PairingRouterWord<n>", numbered from 1 without gaps), by the
// pairing mode. Passwords are stored enciphered (PairingCipher.h: clear to any
// reader who has the product, as the stored format requires) and are never logged.
//
// config.cfg is the mount point of the volume labelled with the profile's
// LabelName (any case) + its ConfigPath + "/config.cfg". It must be a regular file
// (lstat: a symlink would redirect the rewrite); a save edits a copy and renames
// it over the file, so a crash leaves the old or the new file, never half of one.
// A user-defaults save or delete applies all its changes, then synchronises once
// (QSettings replaces the file as a whole).
//
// The first-run import of an earlier installation's records (app/SavedPairingImport.h)
// kept their router words in the secret store: a record whose word is not in the
// user defaults takes it from there, and the next rewrite of the records moves it
// into the user defaults (removing it from the secret store).
//
// An unavailable DES cipher (no OpenSSL legacy provider) is an error of this
// machine: nothing is dropped, deleted or rewritten because of it.
//
// Threading: main thread only (the window's thread), callbacks included.
#pragma once

#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WifiPairingStatus.h"
#include "pairing/PairingCipher.h"
#include "pairing/TableViewEntity.h"

class SecretStore;
class UserDefaults;
class VolumeList;

// What the store operations read of the window at the moment they run.
struct WifiPairingWindowState {
  struct Receiver {
    QString m_Name;
    std::array<uint8_t, 6> m_MAC{};
  };
  int deviceType = -1;                          // 0 saved pairing, 2 access point, 3 connect by IP
  std::optional<TableViewEntity> selectedRow;   // imDeviceAndAPList's row of AllDataDic
  std::optional<Receiver> selectedDevice;       // imDeviceList2's row of DeviceRecords
  QString wifiPassword;                         // imWifiPwd
  int saveBoxState = 0;                         // cbDeviceSave: 1 ticked
};

class WifiPairingDataStore {
 public:
  // Index 0 receiver name, 1 receiver MAC (12 lower-case hex digits), 2 SSID,
  // 3 AP MAC without ":", 4 password in clear.
  using PairingRecord = std::array<QString, 5>;
  // Record number text -> record, in numeric order.
  struct RecordNumberLess {
    bool operator()(const QString& a, const QString& b) const {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
  };
  using SavedDevices = std::map<QString, PairingRecord, RecordNumberLess>;

  // Result codes of loadFromDongle and SaveToDongle (logged with "%f").
  static constexpr double kResultOk = 0;
  static constexpr double kNoPairingFile = 1;
  static constexpr double kFileNotOpened = 2.1;
  static constexpr double kNoHeading = 3.1;
  static constexpr double kPasswordNotEnciphered = 3.62;
  static constexpr double kPasswordUndecipherable = 3.63;
  // Ours: DES is unavailable on this machine (the file is kept).
  static constexpr double kCipherUnavailable = 3.64;
  static constexpr double kSaveNotOpened = 7.1;

  struct Options {
    std::shared_ptr<UserDefaults> userDefaults;  // required
    std::shared_ptr<VolumeList> volumes;         // null: no volume
    std::shared_ptr<SecretStore> importedWords;  // null: no imported words
    PairingCipherKey cipherKey;
    std::function<bool()> cipherAvailable = PairingCipherAvailable;

    // The application's: the process-wide user defaults (and the cipher key they
    // hold), this platform's volumes and secret store.
    static Options FromShell();
  };
  struct Callbacks {
    std::function<WifiPairingWindowState()> windowState;
    std::function<void(int flag)> savedDeviceFlagChanged;  // after SavedDeviceFlag toggles
    std::function<void(int flag)> wifiDataFlagChanged;     // after WifiDataFlag toggles
    std::function<void(WifiPairingStatus status)> setWifiPairingFlowStatus;
  };

  WifiPairingDataStore(Options options, Callbacks callbacks);
  WifiPairingDataStore(const WifiPairingDataStore&) = delete;
  WifiPairingDataStore& operator=(const WifiPairingDataStore&) = delete;

  // The profile in use (m_pdProfile's LabelName and ConfigPath) and the pairing
  // mode (m_sDravelinMode).
  void setProfile(const QString& labelName, const QString& configPath);
  void setDravelinMode(const QString& mode);

  void DeviceLoad();
  bool loadFromDongle();
  void loadFromUserDefaults();
  void DeviceSave();
  bool SaveToDongle();
  void SaveToUserDefaults();
  void SaveAllToUserDefaults();
  void DeviceReLoad();
  bool DeviceDeleteFromDongle();
  void DeviceDeleteFromUserDefaults();
  void DeviceDeleteAllFromUserDefaults();
  void OnWifiScanDone(const QMap<QString, QString>& accessPoints);

  const SavedDevices& m_SaveDeviceDic() const { return m_SavedDevices; }
  const QMap<QString, QString>& m_WifiDic() const { return m_Wifi; }
  int SavedDeviceFlag() const { return m_SavedDeviceFlag; }
  int WifiDataFlag() const { return m_WifiDataFlag; }
  // The code of the last loadFromDongle or SaveToDongle.
  double LastDongleResult() const { return m_LastDongleResult; }
  // "<mount point><ConfigPath>/config.cfg"; empty when no volume has the label.
  QString ConfigFilePath() const;

  static QString MACToString(const std::array<uint8_t, 6>& mac);

 private:
  WifiPairingWindowState State() const;
  bool DongleModeForLoad() const;
  bool DongleModeForSave() const;
  // Writes |records| as records 1, 2, ... (password enciphered), removes the
  // records after them, synchronises once. False (nothing changed) when a
  // password does not encipher.
  bool RewriteUserDefaults(const std::vector<PairingRecord>& records);
  double LoadDongleFile(const QString& path, PairingRecord* record);
  double WriteDongleFile(const QString& path, const WifiPairingWindowState& state);
  void ToggleSavedDeviceFlag();

  // The secret-store keys whose words the last user-defaults load used.
  std::vector<std::string> m_ImportedWordKeys;
  const Options m_Options;
  const Callbacks m_Callbacks;
  QString m_LabelName;
  QString m_ConfigPath;
  QString m_DravelinMode;
  SavedDevices m_SavedDevices;
  QMap<QString, QString> m_Wifi;
  int m_SavedDeviceFlag = 0;
  int m_WifiDataFlag = 0;
  double m_LastDongleResult = 0;
};
