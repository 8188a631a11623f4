/*
 * Drives WifiPairingDataStore against the two places it keeps pairings: a config file in a folder
 * of the volume with the right label, and numbered keys in a settings file. The fixture builds the
 * store over temporary paths and links it to the test through callbacks that read m_State and
 * record flags and statuses. A typical test seeds records or a file, feeds a scan, chooses a
 * window row, saves or deletes, then compares the store's table with what a separate reader finds
 * on disk. The scan comes before a save because the router's MAC in the saved record is taken from
 * it.
 */
#include "pairing/WifiPairingDataStore.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/UserDefaults.h"
#include "app/WifiPairingStatus.h"
#include "platform/SecretStore.h"
#include "platform/VolumeList.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeVolumeList.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference check Exists() as well.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The length comes from the string and not from a terminator, so text
// with a NUL byte inside is written in full.
void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Uses lstat, so a symbolic link counts as present in its own right, even if its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

using Record = WifiPairingDataStore::PairingRecord;

// A store over a temporary volume labelled "QVDongle" (the profile asks for
// "qvdongle": labels match in any case) and a settings file of its own.
class PairingStoreTest : public ::testing::Test {
 protected:
  // The paths build on each other (directory, volume, config folder, config file), so this list
  // depends on the declaration order of the members below.
  PairingStoreTest()
      : m_Volume(m_Dir.filePath("vol").toStdString()),
        m_ConfigDir(m_Volume + "/PairCfg"),
        m_Config(m_ConfigDir + "/config.cfg"),
        m_Defaults(std::make_shared<UserDefaults>(m_Dir.filePath("defaults.conf"))) {
    // Makes the volume directory and the config folder in one go, but not config.cfg: a test that
    // wants the file has to write it.
    QDir().mkpath(QString::fromStdString(m_ConfigDir));
    MakeStore(PairingCipherAvailable);
  }

  // Builds a new store over the same settings file and secrets, so a test can seed data first and
  // then swap in a store whose cipher check answers differently. The new store starts in mode
  // "Regular" again, whatever the old one was set to.
  void MakeStore(std::function<bool()> available) {
    WifiPairingDataStore::Options options;
    options.userDefaults = m_Defaults;
    // The matching volume is second in the list, so the store has to search by label and cannot
    // just take the first mount.
    options.volumes = std::make_shared<qvtest::FakeVolumeList>(std::vector<MountedVolume>{{"/elsewhere", "Other"},
                                                                             {m_Volume, "QVDongle"}});
    options.cipherAvailable = std::move(available);
    options.importedWords = m_Secrets;
    WifiPairingDataStore::Callbacks callbacks;
    // Read at each call, so a test changes the selection by editing m_State and need not make the
    // store again.
    callbacks.windowState = [this] { return m_State; };
    callbacks.savedDeviceFlagChanged = [this](int flag) { m_SavedFlags.push_back(flag); };
    callbacks.wifiDataFlagChanged = [this](int flag) { m_WifiFlags.push_back(flag); };
    callbacks.setWifiPairingFlowStatus = [this](WifiPairingStatus status) {
      m_Statuses.push_back(static_cast<int>(status));
    };
    m_Store = std::make_unique<WifiPairingDataStore>(std::move(options), std::move(callbacks));
    m_Store->setProfile("qvdongle", "/PairCfg");
    // In this mode DeviceSave and DeviceLoad work on the settings file. The dongle tests switch to
    // a mode such as "Tamsink" first.
    m_Store->setDravelinMode("Regular");
  }

  // The window with access point |ssid| and receiver |name| chosen.
  void ChooseAccessPoint(const QString& ssid, const QString& name, std::array<uint8_t, 6> mac,
                         const QString& password) {
    TableViewEntity row;
    row.setName(ssid);
    row.setType(TableViewEntity::kAccessPoint);
    m_State.deviceType = TableViewEntity::kAccessPoint;
    m_State.selectedRow = row;
    m_State.selectedDevice = WifiPairingWindowState::Receiver{name, mac};
    m_State.wifiPassword = password;
    // 1 is the ticked save box. With 0, DeviceSave stores nothing.
    m_State.saveBoxState = 1;
  }

  void ChooseSaved(const QString& deviceMac) {
    auto saved = std::make_shared<DeviceSaveEntity>();
    // The receiver's MAC is all that is set here, so a delete has to find its record by that and
    // not by name or number.
    saved->setDeviceMAC(deviceMac);
    TableViewEntity row;
    row.setType(TableViewEntity::kSavedPairing);
    row.setData(saved);
    // Clears what an earlier ChooseAccessPoint left, such as the receiver and the password, so
    // that only the saved row is selected.
    m_State = {};
    m_State.deviceType = TableViewEntity::kSavedPairing;
    m_State.selectedRow = row;
  }

  // Writes one record under the keys for number |n|: PutRecord(2, {"B", ...}) sets PairingName2 to
  // B, PairingQrxMac2 to the second field, and so on. No check is made on the numbering, so tests
  // can leave gaps on purpose.
  void PutRecord(long n, const Record& record, bool encipher = true) {
    const char* keys[5] = {"PairingName", "PairingQrxMac", "PairingRouterName", "PairingRouterMac",
                           "PairingRouterWord"};
    for (int i = 0; i < 5; ++i) {
      QString value = record[static_cast<size_t>(i)];
      // Field 4 is the password and is stored enciphered. With |encipher| false the text goes in
      // as it is, which makes a record whose word cannot be deciphered.
      if (i == 4 && encipher) value = *DESEncrypt(value);
      m_Defaults->setString(value, QString("%1%2").arg(keys[i]).arg(n));
    }
  }

  // The records of the settings file as a fresh reader sees them: names in order.
  std::vector<std::string> StoredNamesOnDisk() {
    // A second UserDefaults on the same path, so the result shows what reached the file and not
    // what m_Defaults still holds in memory.
    UserDefaults fresh(m_Defaults->Path());
    std::vector<std::string> names;
    // Looks at numbers 1 to 19 and does not stop at a gap: a missing name becomes "-", and the
    // loop below trims those at the end. With only PairingName3=C stored the result is "-", "-",
    // "C".
    for (long n = 1; n < 20; ++n) {
      const QString name = fresh.stringForKey(QString("PairingName%1").arg(n));
      names.push_back(name.isNull() ? "-" : name.toStdString());
    }
    while (!names.empty() && names.back() == "-") names.pop_back();
    return names;
  }

  // Gives the store's own table as "number:name", for example "2:C", so one comparison covers both
  // the survivors and their new numbers.
  std::vector<std::string> LoadedNames() const {
    std::vector<std::string> names;
    for (const auto& [number, record] : m_Store->m_SaveDeviceDic()) {
      names.push_back(number.toStdString() + ":" + record[0].toStdString());
    }
    return names;
  }

  // Order matters from here on. The directory must exist before the paths made from it, and
  // m_Store is last so that it is destroyed first, while the state and vectors its callbacks use
  // are still alive.
  QTemporaryDir m_Dir;
  const std::string m_Volume;
  const std::string m_ConfigDir;
  const std::string m_Config;
  std::shared_ptr<UserDefaults> m_Defaults;
  // Shared with the store, so a test can put words in before a load and see whether they are gone
  // after a rewrite.
  std::shared_ptr<SecretStore> m_Secrets = MakeMemorySecretStore();
  apptest::ScopedFakeShellAlerts m_Alerts;
  WifiPairingWindowState m_State;
  std::vector<int> m_SavedFlags, m_WifiFlags, m_Statuses;
  std::unique_ptr<WifiPairingDataStore> m_Store;
};

struct DongleCase {
  const char* name;
  std::string file;  // content; "<none>" for no file
  // The value expected from LastDongleResult(). 0 is the one that goes with a loaded pairing.
  double code;
  // Whether config.cfg exists after the load. It is false for NoFile, where there was none, and
  // for ClearPassword, where the load removes it; a file that merely lacks a field stays.
  bool keptAfter;
};

// The end of the three files that load. They differ only in the case of the heading, the spelling
// of the router name key and the blanks around an equals sign, so a failure points at one of
// those.
const char kGoodTail[] = "PairingRouterMac1=AABBCCDDEE01\nPairingRouterWord1=tINecj3NHGsX+fPAprBqDg==\n";

class DongleLoadCodes : public PairingStoreTest, public ::testing::WithParamInterface<DongleCase> {};

TEST_P(DongleLoadCodes, ResultCodeAndFileFate) {
  const DongleCase& c = GetParam();
  if (c.file != "<none>") WriteFileText(m_Config, c.file);
  m_Store->setDravelinMode("tamsink");
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  EXPECT_EQ(m_Store->loadFromDongle(), c.code == 0);
  EXPECT_DOUBLE_EQ(m_Store->LastDongleResult(), c.code);
  EXPECT_EQ(Exists(m_Config), c.keptAfter);
  // A word that cannot be deciphered is the one outcome the user is told about, with a single
  // modal alert. The other codes must show none.
  const bool undecipherable = c.code == WifiPairingDataStore::kPasswordUndecipherable;
  EXPECT_EQ(m_Alerts.alerts().Count(apptest::FakeShellAlerts::Shown::kModal), undecipherable ? 1u : 0u);
  if (undecipherable) {
    EXPECT_EQ(m_Alerts.alerts().Alerts()[0].alert.messageText, "Warning");
  }
  // The code is logged with %f, so six decimals are expected: 2.1 appears as "2.100000".
  EXPECT_EQ(log.Count("loadFromDongle - result = " + QString::asprintf("%f", c.code).toStdString()), 1);
  if (c.code == 0) {
    ASSERT_EQ(m_Store->m_SaveDeviceDic().count("1"), 1u);
    const Record& r = m_Store->m_SaveDeviceDic().at("1");
    EXPECT_EQ(r[0], "Rx 1");
    EXPECT_EQ(r[1], "001a2b3c4d5e");
    EXPECT_EQ(r[2], "Pellory3-AP");
    EXPECT_EQ(r[3], "AABBCCDDEE01");
    EXPECT_EQ(r[4], "12345678");
  } else {
    // A load that fails part of the way must not leave the fields it had already read in the
    // table.
    EXPECT_TRUE(m_Store->m_SaveDeviceDic().empty());
  }
}

// The codes climb with the depth the load reaches: no file, file not opened, no heading, then the
// fields in turn. The Unopenable text has a NUL after the "a", so its length of 26 is given
// explicitly; without it the string would end after 23 characters.
INSTANTIATE_TEST_SUITE_P(
    Codes, DongleLoadCodes,
    ::testing::Values(
        DongleCase{"NoFile", "<none>", 1, false},
        DongleCase{"Unopenable", std::string("[Config]\nPairingName1=a\0b\n", 26), 2.1, true},
        DongleCase{"NoHeading", "[Other]\nPairingName1=Rx 1\n", 3.1, true},
        DongleCase{"NoName", "[Config]\nPairingQrxMac1=001a2b3c4d5e\n", 3.21, true},
        DongleCase{"NoReceiverMac", "[Config]\nPairingName1=Rx 1\n", 3.31, true},
        DongleCase{"NoPassword",
                   "[Config]\nPairingName1=Rx 1\nPairingQrxMac1=001a2b3c4d5e\npairingRouterName1=Pellory3-AP\n"
                   "PairingRouterMac1=AABBCCDDEE01\n",
                   3.61, true},
        DongleCase{"ClearPassword",
                   "[Config]\nPairingName1=Rx 1\nPairingQrxMac1=001a2b3c4d5e\npairingRouterName1=Pellory3-AP\n"
                   "PairingRouterMac1=AABBCCDDEE01\nPairingRouterWord1=12345678\n",
                   3.63, false},
        DongleCase{"RouterLowerP",
                   std::string("[config]\nPairingName1=Rx 1\nPairingQrxMac1=001a2b3c4d5e\n"
                               "pairingRouterName1=Pellory3-AP\n") + kGoodTail,
                   0, true},
        DongleCase{"RouterUpperP",
                   std::string("[Config]\nPairingName1 = Rx 1\nPairingQrxMac1=001a2b3c4d5e\n"
                               "PairingRouterName1=Pellory3-AP\n") + kGoodTail,
                   0, true},
        DongleCase{"RouterCapitals",
                   std::string("[CONFIG]\nPairingName1=Rx 1\nPairingQrxMac1=001a2b3c4d5e\n"
                               "PAIRINGROUTERNAME1=Pellory3-AP\n") + kGoodTail,
                   0, true}),
    [](const ::testing::TestParamInfo<DongleCase>& info) { return std::string(info.param.name); });

// Without DES on the machine nothing is the data's fault: the pairing file and
// the user-defaults records stay as they are.
TEST_F(PairingStoreTest, UnavailableCipherDeletesAndDropsNothing) {
  const std::string file =
      "[Config]\nPairingName1=Rx 1\nPairingQrxMac1=001a2b3c4d5e\npairingRouterName1=Pellory3-AP\n"
      "PairingRouterMac1=AABBCCDDEE01\nPairingRouterWord1=tINecj3NHGsX+fPAprBqDh==\n";
  WriteFileText(m_Config, file);
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  // Plain text in place of an enciphered word. With a working cipher such a record is dropped on
  // load, so it shows that the missing cipher is noticed before the data is judged.
  PutRecord(2, {"B", "000000000002", "ap", "AA", "not-base64!"}, false);
  m_Defaults->synchronize();
  MakeStore([] { return false; });

  m_Store->setDravelinMode("Brisola");
  EXPECT_FALSE(m_Store->loadFromDongle());
  EXPECT_DOUBLE_EQ(m_Store->LastDongleResult(), WifiPairingDataStore::kCipherUnavailable);
  EXPECT_EQ(ReadFileText(m_Config), file);
  EXPECT_EQ(m_Alerts.alerts().Alerts().size(), 0u);

  m_Store->setDravelinMode("Regular");
  m_Store->DeviceLoad();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "B"}));
  // Saving is held back too: without the cipher the new password cannot be enciphered, so C must
  // not appear and A and B must stay.
  ChooseAccessPoint("ap", "C", {0, 0, 0, 0, 0, 3}, "pw-c");
  m_Store->OnWifiScanDone({{"ap", "AA:BB"}});
  m_Store->DeviceSave();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(PairingStoreTest, SaveToDongleWritesTheFileLayoutAndReadsBack) {
  WriteFileText(m_Config, "");
  m_Store->setDravelinMode("TAMSINK");
  // The second access point is there to be passed over. The router MAC must be the one of the
  // chosen name, with its colons removed: AA:BB:CC:DD:EE:01 becomes AABBCCDDEE01.
  m_Store->OnWifiScanDone({{"Pellory3-AP", "AA:BB:CC:DD:EE:01"}, {"Other", "11:22:33:44:55:66"}});
  ChooseAccessPoint("Pellory3-AP", "Rx 1", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "12345678");
  ASSERT_TRUE(m_Store->SaveToDongle());
  // Keys are padded to 18 characters so that the equals signs line up, the router name key begins
  // with a small p, and a blank line ends the file. The receiver's MAC bytes are written as
  // lower-case hex.
  EXPECT_EQ(ReadFileText(m_Config),
            "[Config]\nPairingName1      =Rx 1\nPairingQrxMac1    =001a2b3c4d5e\n"
            "pairingRouterName1=Pellory3-AP\nPairingRouterMac1 =AABBCCDDEE01\n"
            "PairingRouterWord1=tINecj3NHGsX+fPAprBqDg==\n\n");
  // Nothing of the edit is left beside it.
  EXPECT_EQ(QDir(QString::fromStdString(m_ConfigDir)).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // A missing file is made; DeviceSave reloads the pairing from it.
  ASSERT_EQ(::unlink(m_Config.c_str()), 0);
  // Drops what earlier calls recorded, so the count of one below belongs to DeviceSave alone.
  m_SavedFlags.clear();
  m_Store->DeviceSave();
  EXPECT_TRUE(Exists(m_Config));
  EXPECT_EQ(LoadedNames(), std::vector<std::string>{"1:Rx 1"});
  EXPECT_EQ(m_Store->m_SaveDeviceDic().at("1")[4], "12345678");
  EXPECT_EQ(m_SavedFlags.size(), 1u);
  // Saving in the user-defaults mode leaves the dongle alone.
  EXPECT_TRUE(StoredNamesOnDisk().empty());
}

TEST_F(PairingStoreTest, SymlinkedPairingFileIsNeverFollowed) {
  // The target lies outside the volume, and its text must come through the save, the load and the
  // delete unchanged.
  const std::string target = m_Dir.filePath("target.cfg").toStdString();
  const std::string content = "[Config]\nPairingName1=Kept\n";
  WriteFileText(target, content);
  ASSERT_EQ(::symlink(target.c_str(), m_Config.c_str()), 0);
  m_Store->setDravelinMode("Tamsink");
  m_Store->OnWifiScanDone({{"Pellory3-AP", "AA:BB:CC:DD:EE:01"}});
  ChooseAccessPoint("Pellory3-AP", "Rx 1", {0, 1, 2, 3, 4, 5}, "12345678");

  EXPECT_FALSE(m_Store->SaveToDongle());
  // Saving and loading have their own codes for a file that was not opened, and each call
  // overwrites the last result, so it is read right after the call.
  EXPECT_DOUBLE_EQ(m_Store->LastDongleResult(), WifiPairingDataStore::kSaveNotOpened);
  EXPECT_FALSE(m_Store->loadFromDongle());
  EXPECT_DOUBLE_EQ(m_Store->LastDongleResult(), WifiPairingDataStore::kFileNotOpened);
  EXPECT_FALSE(m_Store->DeviceDeleteFromDongle());
  // lstat describes the link and not its target, which shows that the delete left the link itself
  // in place.
  struct stat st {};
  ASSERT_EQ(::lstat(m_Config.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileText(target), content);
}

TEST_F(PairingStoreTest, SavingKeepsOneRecordPerReceiverWithTheNewestLast) {
  PutRecord(1, {"A", "000000000001", "ap1", "A1", "pw-a"});
  // Has the receiver MAC that is saved again below. The save must take this record out, move C
  // from 3 to 2 and add the new one as 3.
  PutRecord(2, {"B", "001a2b3c4d5e", "ap1", "A1", "pw-b"});
  PutRecord(3, {"C", "000000000003", "ap1", "A1", ""});
  m_Store->DeviceLoad();
  ASSERT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:B", "3:C"}));
  EXPECT_EQ(m_Store->m_SaveDeviceDic().at("3")[4], "");  // empty password reads back empty

  m_Store->OnWifiScanDone({{"Pellory3-AP", "AA:BB:CC:DD:EE:01"}});
  ChooseAccessPoint("Pellory3-AP", "B2", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "new-pw");
  m_Store->DeviceSave();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "C", "B2"}));
  ASSERT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:C", "3:B2"}));
  const Record& added = m_Store->m_SaveDeviceDic().at("3");
  EXPECT_EQ(added, (Record{"B2", "001a2b3c4d5e", "Pellory3-AP", "AABBCCDDEE01", "new-pw"}));
  // C is number 2 now, so its word must have moved to this key. An empty password is stored as
  // cipher text too, not as an empty value.
  EXPECT_EQ(m_Defaults->stringForKey("PairingRouterWord2"), "OcGubhfffmo=");

  // An unticked box saves nothing but still reloads.
  m_State.saveBoxState = 0;
  m_State.selectedDevice->m_Name = "Unsaved";
  m_Store->DeviceSave();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "C", "B2"}));
}

TEST_F(PairingStoreTest, DeletingRecordTwoOfThreeRenumbersTheRest) {
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  PutRecord(2, {"B", "000000000002", "ap", "AA", "pw-b"});
  PutRecord(3, {"C", "000000000003", "ap", "AA", "pw-c"});
  m_Store->DeviceLoad();
  ChooseSaved("000000000002");
  m_Store->DeviceReLoad();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:C"}));
  EXPECT_EQ(m_Store->m_SaveDeviceDic().at("2")[4], "pw-c");
  // Closing the gap leaves number 3 over, and its keys must be removed. Otherwise C would stand in
  // the file twice, as 2 and as 3.
  UserDefaults fresh(m_Defaults->Path());
  EXPECT_FALSE(fresh.contains("PairingRouterWord3"));
}

// How often the settings file was renamed into place since the watch began
// (QSettings writes a copy and renames it; an open for writing alone is no
// replacement; the creations between keep the kernel from merging two
// identical rename events into one): a save or delete must replace it once, so that a crash leaves
// the old records or the new ones.
class SettingsWrites {
 public:
  // Watches the directory and not the file, because a rename puts a new file under the name and a
  // watch on the old one would miss it. The descriptor is non-blocking so that Take() can return
  // once the queue is empty.
  explicit SettingsWrites(const QString& path)
      : m_Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_Name(QFileInfo(path).fileName().toStdString()) {
    ::inotify_add_watch(m_Fd, QFileInfo(path).absolutePath().toLocal8Bit().constData(),
                        IN_MOVED_TO | IN_CREATE);
  }
  ~SettingsWrites() { ::close(m_Fd); }
  // Returns the renames since the last call and empties the queue, so calling it and ignoring the
  // result starts a new count.
  int Take() {
    int count = 0;
    // Aligned for the event type, since the bytes read are used in place as inotify_event
    // structures.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
      if (n <= 0) return count;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Other files in the directory cause events as well, such as the copy made before the
        // rename. Only a move onto the settings file's own name counts.
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && m_Name == event->name) ++count;
        // Events vary in size: a fixed header followed by |len| bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  const int m_Fd;
  const std::string m_Name;
};

TEST_F(PairingStoreTest, SaveAndDeleteReplaceTheSettingsFileOnce) {
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  PutRecord(2, {"B", "000000000002", "ap", "AA", "pw-b"});
  m_Defaults->setString("kept", "OtherSetting");  // the file holds more than pairings
  // Writes the seeded records out before the watch begins, so they are not counted as part of the
  // save.
  m_Defaults->synchronize();
  m_Store->DeviceLoad();
  SettingsWrites writes(m_Defaults->Path());
  ASSERT_EQ(writes.Take(), 0);

  m_Store->OnWifiScanDone({{"ap", "AA"}});
  ChooseAccessPoint("ap", "C", {0, 0, 0, 0, 0, 3}, "pw-c");
  // Called directly and not through DeviceSave, so the count covers the save without the reload
  // after it.
  m_Store->SaveToUserDefaults();
  EXPECT_EQ(writes.Take(), 1);
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "B", "C"}));

  m_Store->DeviceLoad();
  // Discards what the reload may have written, so the next count is the delete's alone.
  writes.Take();
  ChooseSaved("000000000001");
  m_Store->DeviceDeleteFromUserDefaults();
  EXPECT_EQ(writes.Take(), 1);
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"B", "C"}));
}

// The first-run import left the words in the secret store: the records load, and
// the next rewrite moves the words into the settings file.
TEST_F(PairingStoreTest, ImportedWordsComeFromTheSecretStoreUntilRewritten) {
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  PutRecord(2, {"B", "000000000002", "ap", "AA", "pw-b"});
  // Removes the words PutRecord wrote, so the secret store has the only copies and a successful
  // load must have used them.
  m_Defaults->removeObjectForKey("PairingRouterWord1");
  m_Defaults->removeObjectForKey("PairingRouterWord2");
  ASSERT_TRUE(m_Secrets->Store("PairingRouterWord1", DESEncrypt("pw-a")->toStdString()));
  ASSERT_TRUE(m_Secrets->Store("PairingRouterWord2", DESEncrypt("pw-b")->toStdString()));
  m_Store->DeviceLoad();
  ASSERT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:B"}));
  EXPECT_EQ(m_Store->m_SaveDeviceDic().at("2")[4], "pw-b");

  m_Store->OnWifiScanDone({{"ap", "AA"}});
  ChooseAccessPoint("ap", "C", {0, 0, 0, 0, 0, 3}, "pw-c");
  m_Store->DeviceSave();
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:B", "3:C"}));
  EXPECT_EQ(m_Store->m_SaveDeviceDic().at("1")[4], "pw-a");
  UserDefaults fresh(m_Defaults->Path());
  EXPECT_EQ(fresh.stringForKey("PairingRouterWord2"), *DESEncrypt("pw-b"));
  std::string word;
  // The words are moved, not copied: once the settings file has them, the secret store must no
  // longer do so.
  EXPECT_FALSE(m_Secrets->Lookup("PairingRouterWord1", &word));
  EXPECT_FALSE(m_Secrets->Lookup("PairingRouterWord2", &word));
}

TEST_F(PairingStoreTest, GapEndsTheRecordsForReadersAndDeleters) {
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  // Number 2 is missing, so both the load and the delete stop there. Record 3 is neither shown nor
  // removed.
  PutRecord(3, {"C", "000000000003", "ap", "AA", "pw-c"});
  m_Store->DeviceLoad();
  EXPECT_EQ(LoadedNames(), std::vector<std::string>{"1:A"});
  m_Store->DeviceDeleteAllFromUserDefaults();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"-", "-", "C"}));
}

// A clear password (or a missing field) drops its record; the store is rewritten
// without it and the survivors are in the table at once, under their new numbers.
TEST_F(PairingStoreTest, UnreadableRecordsAreDroppedAndTheRestRenumbered) {
  PutRecord(1, {"A", "000000000001", "ap", "AA", "pw-a"});
  PutRecord(2, {"B", "000000000002", "ap", "AA", "clear-pw"}, false);
  PutRecord(3, {"C", "000000000003", "ap", "AA", "pw-c"});
  PutRecord(4, {"D", "000000000004", "ap", "AA", "pw-d"});
  // Record 4 now lacks a field and record 2 has a clear password, so both go, and C moves from 3
  // to 2.
  m_Defaults->removeObjectForKey("PairingRouterMac4");
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  m_Store->DeviceLoad();
  EXPECT_EQ(StoredNamesOnDisk(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"1:A", "2:C"}));
  EXPECT_EQ(log.Count("loadFromUserDefaults-load data error, save data and reload data"), 1);
  EXPECT_EQ(log.Count("loadFromUserDefaults-finally"), 4);
}

TEST_F(PairingStoreTest, NoPasswordOrCipherTextReachesTheLog) {
  const QString password = "Zq9-secret";
  // Worked out before the capture starts, so the lines searched below come from the store's work
  // and not from this call.
  const std::string stored = DESEncrypt(password)->toStdString();
  qvtest::LogCapture log(talk_base::LS_SENSITIVE, true);
  m_Store->setDravelinMode("Tamsink");
  m_Store->OnWifiScanDone({{"AP", "AA:BB:CC:DD:EE:01"}});
  ChooseAccessPoint("AP", "Rx", {0, 1, 2, 3, 4, 5}, password);
  m_Store->DeviceSave();
  m_Store->setDravelinMode("Regular");
  m_Store->DeviceSave();
  m_Store->DeviceLoad();
  // Shows that the password really went through a save and a load. Without that, not finding it in
  // the log would prove nothing.
  ASSERT_EQ(m_Store->m_SaveDeviceDic().at("1")[4], password);
  EXPECT_EQ(log.Count("SaveToDongle-pwd_enc = ****"), 1);
  EXPECT_GE(log.Count("loadFromUserDefaults-PairingRouterWord = ****"), 1);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(password.toStdString()), std::string::npos) << line;
    EXPECT_EQ(line.find(stored), std::string::npos) << line;
  }
}

TEST_F(PairingStoreTest, ScanResultsReplaceTheAccessPoints) {
  m_State.deviceType = TableViewEntity::kAccessPoint;
  m_Store->OnWifiScanDone({{"A", "11:22"}, {"B", "33:44"}});
  EXPECT_EQ(m_Store->m_WifiDic().size(), 2);
  EXPECT_EQ(m_WifiFlags, std::vector<int>{1});
  EXPECT_EQ(m_Statuses, std::vector<int>{1});

  // The access points are still replaced and the flag callback still runs, now with 0, but no
  // status is reported for this device type.
  m_State.deviceType = 3;  // connect by IP: the status is not the list's
  m_Store->OnWifiScanDone({{"C", "55:66"}});
  EXPECT_EQ(m_Store->m_WifiDic().keys(), QStringList{"C"});
  EXPECT_EQ(m_WifiFlags, (std::vector<int>{1, 0}));
  EXPECT_EQ(m_Statuses, std::vector<int>{1});

  m_State.deviceType = TableViewEntity::kAccessPoint;
  // An empty scan clears the list and calls neither callback, so both vectors stay as they were.
  m_Store->OnWifiScanDone({});
  EXPECT_TRUE(m_Store->m_WifiDic().isEmpty());
  EXPECT_EQ(m_WifiFlags, (std::vector<int>{1, 0}));
  EXPECT_EQ(m_Statuses, std::vector<int>{1});
}

}  // namespace

namespace {

TEST(PairingStoreOptions, TheShellsOptionsTakeTheCipherKeyFromTheSettings) {
  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  defaults->setString("Abcdefgh", PairingCipherKey::kKeySetting);
  const WifiPairingDataStore::Options options = WifiPairingDataStore::Options::FromShell();
  // Removed at once because the standard settings are shared by the whole process. The checks
  // below then also show that the options hold their own copy of the key.
  defaults->removeObjectForKey(PairingCipherKey::kKeySetting);
  EXPECT_EQ(options.userDefaults, defaults);
  EXPECT_EQ(options.cipherKey.key, QByteArray("Abcdefgh"));
  // Only the key was set, so the IV must fall back to the default.
  EXPECT_EQ(options.cipherKey.iv, QByteArray(PairingCipherKey::kDefaultIV));
  EXPECT_NE(options.volumes, nullptr);
  EXPECT_NE(options.importedWords, nullptr);
}

}  // namespace
