// The first-run import of saved pairing records: records up to the first missing
// name, keys removed for missing values, router words into the secret store, the
// file deleted, a second start importing nothing; and the untrusted file's bounds
// (size, record count, value types, file kinds) with no value in the log.
#include "app/SavedPairingImport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <QDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/UserDefaults.h"
#include "platform/SecretStore.h"
#include "support/platform/LogCounter.h"

namespace saved_pairing_test {

using Builder = std::function<void(plist_t)>;

// Runs the first-start import over property lists made on the spot and checks what reaches the
// settings, the secret store and the disk. The fixture gives each test its own folder, settings
// file and in-memory secret store; a test writes the saved file, as a built dictionary or as raw
// bytes, and calls FirstActivationCheck. That call returns the number of records taken and sets
// the "Activation" flag, which makes a later call return 0 and leave the file alone.
void SetString(plist_t dict, const std::string& key, const std::string& value) {
  // The dictionary takes over the new node, so plist_free in WritePlist frees it too. A key
  // already present is replaced, which lets a test call FullRecord first and then change single
  // values.
  plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
}

// Writes the five values of record n; n = 1 gives "Room 1", "00:11:22:33:44:01" and
// "ENCIPHERED-WORD-1" among them. The router words share a fixed beginning so that one LogCounter
// can look for all of them in the log.
void FullRecord(plist_t dict, int n) {
  const std::string i = std::to_string(n);
  SetString(dict, "PairingName" + i, "Room " + i);
  SetString(dict, "PairingQrxMac" + i, "00:11:22:33:44:0" + i);
  SetString(dict, "PairingRouterName" + i, "router-" + i);
  SetString(dict, "PairingRouterMac" + i, "66:77:88:99:aa:0" + i);
  SetString(dict, "PairingRouterWord" + i, "ENCIPHERED-WORD-" + i);
}

// The members are public because the case lambdas of the last test reach them through a
// SavedPairingImportTest pointer, which protected access from the derived test class would not
// allow.
class SavedPairingImportTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Process id and test name keep test programs running side by side apart. The path is the same
    // each time SetUp runs within one test, which the last test relies on for its link target.
    folder_ = std::filesystem::temp_directory_path() /
              ("qv-saved-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    defaults_ = std::make_unique<UserDefaults>(QString::fromStdString((folder_ / "qv.conf").string()));
    secrets_ = MakeMemorySecretStore();
    plist_ = QString::fromStdString((folder_ / "qvpresenter_Saved.plist").string());
  }
  void TearDown() override {
    // The settings object goes first, while the folder of its file still exists.
    defaults_.reset();
    std::filesystem::remove_all(folder_);
  }

  void WritePlist(const Builder& build) {
    plist_t dict = plist_new_dict();
    build(dict);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    WriteBytes(std::string(xml, length));
    // The library allocated this buffer for the caller; the string above holds its own copy of the
    // bytes.
    free(xml);
    plist_free(dict);
  }
  void WriteBytes(const std::string& bytes) {
    // The stream is a temporary: it replaces the old content and is closed at the end of the
    // statement, so the import reads a complete file.
    std::ofstream(plist_.toStdString(), std::ios::binary) << bytes;
  }
  bool PlistExists() {
    // lstat looks at the entry itself, so a symbolic link counts as present whatever becomes of
    // its target.
    struct stat info {};
    return ::lstat(plist_.toStdString().c_str(), &info) == 0;
  }
  std::string Secret(const std::string& key) {
    std::string value;
    // The marker tells a missing secret from one stored as an empty string.
    return secrets_->Lookup(key, &value) ? value : "<none>";
  }

  std::filesystem::path folder_;
  std::unique_ptr<UserDefaults> defaults_;
  std::shared_ptr<SecretStore> secrets_;
  QString plist_;
};

TEST_F(SavedPairingImportTest, PathFollowsTheConfigFolder) {
  // The expected path is built from XDG_CONFIG_HOME, so the test run must have that variable set.
  EXPECT_EQ(SavedPairingPlistPath(),
            QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/qvpresenter/qvpresenter_Saved.plist");
}

// Names 1 and 2 but not 3: two records, a missing value removes its key, the file
// goes; the next start imports nothing even from a new file.
TEST_F(SavedPairingImportTest, TwoRecordsThenDeletedAndASecondStartImportsNothing) {
  // Record 2 below brings neither a MAC nor a router word, so both stale values must be gone after
  // the import, not left to pass for its own.
  defaults_->setString("stale", "PairingQrxMac2");
  secrets_->Store("PairingRouterWord2", "stale word");
  // Record 3 has values but no name: it is not read.
  WritePlist([](plist_t dict) {
    FullRecord(dict, 1);
    SetString(dict, "PairingName2", "Room 2");
    SetString(dict, "PairingRouterName2", "router-2");
    SetString(dict, "PairingQrxMac3", "00:00:00:00:00:03");
    SetString(dict, "PairingRouterWord3", "WORD-3");
  });

  qvtest::LogCounter words("ENCIPHERED-WORD");
  // Names 1 and 2 are there and name 3 is missing, so the list ends after two records.
  EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), 2);
  EXPECT_EQ(words.count(), 0);
  EXPECT_TRUE(defaults_->boolForKey("Activation"));
  EXPECT_EQ(defaults_->stringForKey("PairingName1"), "Room 1");
  EXPECT_EQ(defaults_->stringForKey("PairingQrxMac1"), "00:11:22:33:44:01");
  EXPECT_EQ(defaults_->stringForKey("PairingRouterName1"), "router-1");
  EXPECT_EQ(defaults_->stringForKey("PairingRouterMac1"), "66:77:88:99:aa:01");
  EXPECT_EQ(Secret("PairingRouterWord1"), "ENCIPHERED-WORD-1");
  EXPECT_FALSE(defaults_->contains("PairingRouterWord1")) << "a router word in the settings file";
  EXPECT_EQ(defaults_->stringForKey("PairingName2"), "Room 2");
  EXPECT_FALSE(defaults_->contains("PairingQrxMac2"));
  EXPECT_FALSE(defaults_->contains("PairingRouterMac2"));
  EXPECT_EQ(Secret("PairingRouterWord2"), "<none>");
  EXPECT_FALSE(defaults_->contains("PairingName3"));
  EXPECT_FALSE(defaults_->contains("PairingQrxMac3"));
  EXPECT_EQ(Secret("PairingRouterWord3"), "<none>");
  EXPECT_FALSE(PlistExists());

  // "New" replaces the name FullRecord set; the settings still saying "Room 1" afterwards shows
  // that this file was not imported.
  WritePlist([](plist_t dict) { FullRecord(dict, 1); SetString(dict, "PairingName1", "New"); });
  EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), 0);
  EXPECT_EQ(defaults_->stringForKey("PairingName1"), "Room 1");
  EXPECT_TRUE(PlistExists());
}

TEST_F(SavedPairingImportTest, ActivationNoOrMissingImportsAndNoFileIsNothing) {
  EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), 0);
  // The flag is set even when there was no file, so a file that turns up later is not imported
  // unless the flag is cleared, as the next line does.
  EXPECT_TRUE(defaults_->boolForKey("Activation"));
  defaults_->setBool(false, "Activation");
  WritePlist([](plist_t dict) { FullRecord(dict, 1); });
  EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), 1);
  EXPECT_EQ(defaults_->stringForKey("PairingName1"), "Room 1");
}

// Values that are not strings are skipped (the key keeps what it had); the record
// goes on, and so does the list when a name is not a string.
TEST_F(SavedPairingImportTest, NonStringValuesAreSkipped) {
  defaults_->setString("kept", "PairingQrxMac1");
  secrets_->Store("PairingRouterWord1", "kept word");
  WritePlist([](plist_t dict) {
    FullRecord(dict, 1);
    plist_dict_set_item(dict, "PairingQrxMac1", plist_new_uint(42));
    plist_dict_set_item(dict, "PairingRouterWord1", plist_new_data("\x01\x02", 2));
    FullRecord(dict, 2);
    // A name of the wrong type still counts as present: the list does not end here, and record 2
    // is imported without its name, giving 2 in all.
    plist_dict_set_item(dict, "PairingName2", plist_new_bool(1));
    plist_dict_set_item(dict, "PairingRouterMac2", plist_new_dict());
  });
  EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), 2);
  EXPECT_EQ(defaults_->stringForKey("PairingName1"), "Room 1");
  // A wrong type keeps the earlier value, whereas a missing key removes it.
  EXPECT_EQ(defaults_->stringForKey("PairingQrxMac1"), "kept");
  EXPECT_EQ(Secret("PairingRouterWord1"), "kept word");
  EXPECT_FALSE(defaults_->contains("PairingName2"));
  EXPECT_FALSE(defaults_->contains("PairingRouterMac2"));
  EXPECT_EQ(defaults_->stringForKey("PairingRouterName2"), "router-2");
  EXPECT_EQ(Secret("PairingRouterWord2"), "ENCIPHERED-WORD-2");
  EXPECT_FALSE(PlistExists());
}

// Files beyond the bounds or not a dictionary import nothing and are deleted (a
// link goes, never its target); the record bound itself imports.
TEST_F(SavedPairingImportTest, UntrustedFilesWithinBoundsOnly) {
  // The imported count is the expected return value and also decides whether record 1's name and
  // router word must be found afterwards.
  struct Case {
    const char* name;
    std::function<void(SavedPairingImportTest*)> write;
    int imported;
  };
  const std::string target = (folder_ / "target.plist").string();
  const Case cases[] = {
      {"oversized",
       [](SavedPairingImportTest* t) {
         t->WritePlist([](plist_t dict) {
           FullRecord(dict, 1);
           // The padding alone is as long as the size bound, so the XML around it takes the file
           // over.
           SetString(dict, "Padding", std::string(kMaxSavedPlistBytes, 'x'));
         });
       },
       0},
      {"malformed", [](SavedPairingImportTest* t) { t->WriteBytes("<plist><dict><key>Pai"); }, 0},
      {"binary junk", [](SavedPairingImportTest* t) { t->WriteBytes("bplist00\xff\xff\xff\xff"); }, 0},
      {"empty", [](SavedPairingImportTest* t) { t->WriteBytes(""); }, 0},
      {"an array",
       [](SavedPairingImportTest* t) {
         t->WriteBytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string>"
                       "</array></plist>");
       },
       0},
      {"101 records",
       [](SavedPairingImportTest* t) {
         t->WritePlist([](plist_t dict) {
           // One record too many refuses the whole file: 0 is expected, not the first
           // kMaxSavedRecords records.
           for (int n = 1; n <= kMaxSavedRecords + 1; ++n) FullRecord(dict, n);
         });
       },
       0},
      {"100 records",
       [](SavedPairingImportTest* t) {
         t->WritePlist([](plist_t dict) {
           for (int n = 1; n <= kMaxSavedRecords; ++n) FullRecord(dict, n);
         });
       },
       kMaxSavedRecords},
      {"a link",
       [target](SavedPairingImportTest* t) {
         // The target is a valid list with one record, so a result of 0 comes from the link and
         // not from the content.
         t->WritePlist([](plist_t dict) { FullRecord(dict, 1); });
         std::filesystem::rename(t->plist_.toStdString(), target);
         std::filesystem::create_symlink(target, t->plist_.toStdString());
       },
       0},
      {"a FIFO", [](SavedPairingImportTest* t) { ::mkfifo(t->plist_.toStdString().c_str(), 0600); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs fresh settings: the flag set by the case before would make the import return
    // 0 without looking at the file.
    TearDown();
    SetUp();
    c.write(this);
    // Shows that the case did put something at the path, so its absence below means that the
    // import deleted it.
    ASSERT_TRUE(PlistExists());
    qvtest::LogCounter words("ENCIPHERED-WORD");
    // For the FIFO this must also return at all: a plain blocking open for reading would wait for
    // a writer, and there is none.
    EXPECT_EQ(FirstActivationCheck(*defaults_, *secrets_, plist_), c.imported);
    EXPECT_EQ(words.count(), 0);
    // A refused file sets the flag too, so it is not tried again at the next start.
    EXPECT_TRUE(defaults_->boolForKey("Activation"));
    EXPECT_EQ(defaults_->contains("PairingName1"), c.imported > 0);
    EXPECT_EQ(Secret("PairingRouterWord1") != "<none>", c.imported > 0);
    EXPECT_FALSE(PlistExists());
    if (std::string(c.name) == "a link") {
      EXPECT_TRUE(std::filesystem::exists(target));
    }
  }
}

}  // namespace saved_pairing_test
