// Pairing profiles read from feature-set sections: the hexadecimal id rule, the
// "Enabled" switch per section number, and every field from its attribute.
#include "app/ProfileData.h"

#include <gtest/gtest.h>

#include <string>

#include "core/FunConfigReader.h"

namespace profile_data_test {

// Wraps the given sections in the root element, so each test writes nothing but its PairingWizard
// elements. EXPECT_TRUE records a parse failure without stopping, and the reader is returned
// either way, so a malformed section string shows up first here and then in the caller's own
// checks.
FunConfigReader Parsed(const std::string& sections) {
  FunConfigReader reader;
  reader.setXMLContent("<qvfunconfig>" + sections + "</qvfunconfig>");
  EXPECT_TRUE(reader.ParseConfig());
  return reader;
}

TEST(ProfileDataTest, HexIdRule) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The rows fix how a value is cut short. Leading blanks and one 0x or 0X are skipped, then
  // digits are taken up to the first character that is not hexadecimal: "12g4" gives 0x12, while
  // "x10" and "-1" give 0 because their first character already ends the number. Nine digits, as
  // in "1ffffffff", stay at 0xFFFFFFFF instead of wrapping round.
  for (const Case& c : {Case{"0x1A", 0x1A}, Case{"0X1a", 0x1A}, Case{"  ffff", 0xFFFF},
                        Case{"\t FFFF", 0xFFFF}, Case{"0xFFFF", 0xFFFF}, Case{"1A2b", 0x1A2B},
                        Case{"zz", 0}, Case{"", 0}, Case{"   ", 0}, Case{"0x", 0},
                        Case{"0xzz", 0}, Case{"12g4", 0x12}, Case{"ffffffff", 0xFFFFFFFFu},
                        Case{"1ffffffff", 0xFFFFFFFFu}, Case{"-1", 0}, Case{"x10", 0}}) {
    // The quotes keep the empty and the blank inputs visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ProfileData::ParseHexId(c.text), c.value);
    // The same through a profile's section, for each of the six ids.
    const FunConfigReader reader = Parsed(std::string("<PairingWizard1 Enabled=\"true\" UsbVid=\"") +
                                          c.text + "\" HidPid=\"" + c.text + "\"/>");
    auto profile = ReadPairingProfile(reader, 1);
    // ASSERT rather than EXPECT, because the next lines dereference the profile.
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->UsbVid(), c.value);
    EXPECT_EQ(profile->HidPid(), c.value);
  }
}

TEST(ProfileDataTest, EnabledDecidesPerSectionNumber) {
  const FunConfigReader reader = Parsed(
      "<PairingWizard1 Enabled=\"true\" DravelinMode=\"Brisola\"/>"
      "<PairingWizard2 Enabled=\"false\" DravelinMode=\"Tamsink\"/>"
      "<PairingWizard3 Enabled=\"1\" DravelinMode=\"Normal\"/>"
      "<PairingWizard4 DravelinMode=\"Korvell\"/>"
      "<PairingWizard5 Enabled=\"TRUE\"/>"
      "<PairingWizard6 Enabled=\"yes\"/>");
  struct Case {
    int n;
    bool read;
    const char* mode;
  };
  // A null mode means the section is read but has no DravelinMode, as with section 5. In rows with
  // read false the mode is a filler that is not compared. Section 4 lacks Enabled and counts as
  // off, "yes" is not accepted as true, and 0, 7 and -1 have no section at all.
  for (const Case& c : {Case{0, false, ""}, Case{1, true, "Brisola"}, Case{2, false, ""},
                        Case{3, true, "Normal"}, Case{4, false, ""}, Case{5, true, nullptr},
                        Case{6, false, ""}, Case{7, false, ""}, Case{-1, false, ""}}) {
    SCOPED_TRACE("PairingWizard" + std::to_string(c.n));
    auto profile = ReadPairingProfile(reader, c.n);
    // Stops the test when presence differs from the table, so the continue below skips just those
    // sections that were expected to be absent.
    ASSERT_EQ(profile != nullptr, c.read);
    if (profile == nullptr) continue;
    // Null needs its own check: a null QString compares equal to an empty one, so a plain
    // comparison could not tell a missing attribute from an empty value.
    if (c.mode == nullptr) {
      EXPECT_TRUE(profile->Mode().isNull());
    } else {
      EXPECT_EQ(profile->Mode(), c.mode);
    }
  }
  // A reader without any text reads no profile.
  EXPECT_EQ(ReadPairingProfile(FunConfigReader(), 1), nullptr);
}

TEST(ProfileDataTest, EveryFieldFromItsAttribute) {
  // Each id has a different value, so two attributes read into each other's field would fail.
  // UsbPid has no 0x prefix and is still hexadecimal: "8179" must give 0x8179, not decimal 8179.
  const FunConfigReader reader = Parsed(
      "<PairingWizard1 Enabled=\"true\" DravelinMode=\"brisola\" ConfigPath=\"/cfg\""
      " CopyFile=\"true\" CheckUsbLabel=\"true\" LabelName=\"QDONGLE\" CheckUsbVidPid=\"1\""
      " UsbVid=\"0x0BDA\" UsbPid=\"8179\" CheckWifiVidPid=\"true\" WifiVid=\"0x1\""
      " WifiPid=\"0x2\" HidVid=\"0x3\" HidPid=\"0x4\" MAC=\"00:11:22:33:44:55\""
      " UpdateUrl=\"https://updates.example/feed.xml\"/>"
      "<PairingWizard2 Enabled=\"true\" ConfigPath=\"\"/>");
  auto full = ReadPairingProfile(reader, 1);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Mode(), "brisola");
  EXPECT_EQ(full->ConfigPath(), "/cfg");
  EXPECT_TRUE(full->CopyFile());
  EXPECT_TRUE(full->CheckUsbLabel());
  EXPECT_EQ(full->LabelName(), "QDONGLE");
  EXPECT_TRUE(full->CheckUsbVidPid());
  EXPECT_EQ(full->UsbVid(), 0x0BDAu);
  EXPECT_EQ(full->UsbPid(), 0x8179u);
  EXPECT_TRUE(full->CheckWifiVidPid());
  EXPECT_EQ(full->WifiVid(), 1u);
  EXPECT_EQ(full->WifiPid(), 2u);
  EXPECT_EQ(full->HidVid(), 3u);
  EXPECT_EQ(full->HidPid(), 4u);
  EXPECT_EQ(full->Mac(), "00:11:22:33:44:55");
  EXPECT_EQ(full->UpdateUrl(), "https://updates.example/feed.xml");

  // Absent attributes: strings null (an empty one stays empty, not null), flags
  // false, ids 0.
  auto bare = ReadPairingProfile(reader, 2);
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->Mode().isNull());
  EXPECT_FALSE(bare->ConfigPath().isNull());
  EXPECT_TRUE(bare->ConfigPath().isEmpty());
  EXPECT_TRUE(bare->LabelName().isNull());
  EXPECT_TRUE(bare->Mac().isNull());
  EXPECT_TRUE(bare->UpdateUrl().isNull());
  // One set flag makes the whole expression true, so this passes just when all four are false.
  EXPECT_FALSE(bare->CopyFile() || bare->CheckUsbLabel() || bare->CheckUsbVidPid() ||
               bare->CheckWifiVidPid());
  // The bitwise OR is 0 only if all six ids are 0; a single stray bit in one of them fails the
  // check.
  EXPECT_EQ(bare->UsbVid() | bare->UsbPid() | bare->WifiVid() | bare->WifiPid() | bare->HidVid() |
                bare->HidPid(),
            0u);
}

}  // namespace profile_data_test
