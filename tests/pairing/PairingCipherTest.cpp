/*
 * Checks the text form in which a pairing password is stored: UTF-8 enciphered with DES and
 * written as Base64. Known pairs run in both directions, so a change to one side alone shows up,
 * and texts that are no stored password must give an empty optional instead of garbage. The key
 * and IV have built-in defaults, which settings of the right length override.
 */
#include "pairing/PairingCipher.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/UserDefaults.h"

namespace {

struct CipherCase {
  const char* clear;  // UTF-8
  const char* stored;
};

class PairingCipherVectors : public ::testing::TestWithParam<CipherCase> {};

TEST_P(PairingCipherVectors, EnciphersAndReadsBack) {
  const CipherCase& c = GetParam();
  const QString clear = QString::fromUtf8(c.clear);
  const std::optional<QString> stored = DESEncrypt(clear);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->toStdString(), c.stored);
  const std::optional<QString> back = DESDecrypt(QString::fromLatin1(c.stored));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->toStdString(), c.clear);
}

// Padding is added even after a full block: the eight bytes of "12345678" become sixteen, hence 24
// Base64 characters, and the empty text becomes one block of eight.
INSTANTIATE_TEST_SUITE_P(Known, PairingCipherVectors,
                         ::testing::Values(CipherCase{"", "OcGubhfffmo="},
                                           CipherCase{"12345678", "tINecj3NHGsX+fPAprBqDg=="},
                                           CipherCase{"password", "cmi+uMns5aPRGnL0GyyWhl=="},
                                           CipherCase{"caf\xc3\xa9", "CM+urplXkdI="}));

// Texts that must not yield a password: bytes that are not UTF-8 (FF FE), a bad
// padding, non-alphabet characters, a clear password, lenient-only Base64.
TEST(PairingCipher, RejectsTextsThatAreNotAStoredPassword) {
  // The clear "12345678" is itself well-formed Base64 but decodes to six bytes, which is no whole
  // number of eight-byte blocks. Missing "=" and surrounding white space are refused too.
  for (const char* text : {"HeiFwAxs6ic=", "AAAAAAAAAA==", "tINe*cj3", "12345678", "", "tINecj3NHGsX+fPAprBqDg",
                           " tINecj3NHGsX+fPAprBqDg==", "tINecj3NHGsX+fPAprBqDg==\n", "OcGubhfffmo"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DESDecrypt(QString::fromLatin1(text)).has_value());
  }
  // Non-ASCII must not be folded into alphabet bytes.
  EXPECT_FALSE(DESDecrypt(QString::fromUtf8("OcGubhfffmo\xc3\xbd")).has_value());
}

TEST(PairingCipher, Utf8CheckRejectsMalformedSequences) {
  struct Case {
    QByteArray bytes;
    bool valid;
  };
  const Case cases[] = {
      {QByteArray("caf\xc3\xa9"), true},         {QByteArray("\xf0\x9f\x98\x80"), true},
      {QByteArray("\xff\xfe"), false},           {QByteArray("\xc0\xaf"), false},  // overlong "/"
      {QByteArray("\xed\xa0\x80"), false},       // surrogate
      {QByteArray("\xf4\x90\x80\x80"), false},  // past U+10FFFF
      {QByteArray("\xe2\x82"), false},           // cut short
      {QByteArray("a\x80"), false},
  };
  for (const Case& c : cases) {
    // The hex form keeps the trace printable for bytes that are not text.
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  }
}

TEST(PairingCipher, KeyAndIvComeFromTheSettingsWithTheShippedDefaults) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  UserDefaults defaults(dir.filePath("d.conf"));
  PairingCipherKey key = PairingCipherKey::FromUserDefaults(defaults);
  EXPECT_EQ(key.key, QByteArray("Brumat73"));
  EXPECT_EQ(key.iv, QByteArray("PeLoSuMi"));

  // setString takes the value first and the setting's name second.
  defaults.setString("Other_IV", PairingCipherKey::kIVSetting);
  defaults.setString("short", PairingCipherKey::kKeySetting);  // not eight bytes: default kept
  key = PairingCipherKey::FromUserDefaults(defaults);
  EXPECT_EQ(key.key, QByteArray("Brumat73"));
  EXPECT_EQ(key.iv, QByteArray("Other_IV"));
  // Another IV must change the stored text, and the same key object must read it back.
  const std::optional<QString> stored = DESEncrypt("12345678", key);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->toStdString(), "tINecj3NHGsX+fPAprBqDg==");
  EXPECT_EQ(DESDecrypt(*stored, key), QString("12345678"));
}

}  // namespace
