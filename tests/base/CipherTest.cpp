/*
 * Checks AES-128-CBC and DES-CBC encryption and decryption against known answers, round trips and
 * damaged input. The vector tables feed both directions, and the bad-input table reuses their
 * cipher texts with bytes cut, changed or paired with another key. DES depends on OpenSSL's legacy
 * provider, so one test requires it to load and the last one runs a child process where it cannot.
 * Failed calls are expected to return false and, where the output is checked, to leave it empty.
 */
#include "base/Cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <stdlib.h>

#include <string>

#include "base/Base64.h"
#include "base/Hex.h"
#include "support/CaseLabel.h"

namespace talk_base {
namespace {

// Used in static initialisers, so no assertions here: bad hex gives a text that
// no vector matches.
std::string Unhex(std::string_view hex) {
  std::string out;
  return HexDecode(hex, &out) ? out : std::string("<bad hex>");
}

const std::string kAesKey = Unhex("009e604a6e419cd6a010ed980eea3d8a");
const std::string kZeroIv(16, '\0');
const char kDesKey[] = "Brumat73";
const char kDesIv[] = "PeLoSuMi";

// Cipher texts computed with the openssl command line, e.g.
//   printf 'hello' | openssl enc -aes-128-cbc -K 000102...0f -iv 00...00 -nosalt | xxd -p
//   printf 'secret' | openssl enc -des-cbc -provider legacy -provider default
//       -K $(printf Brumat73 | xxd -p) -iv $(printf PeLoSuMi | xxd -p) -nosalt | xxd -p
// (one command line)
struct VectorCase {
  CipherAlgorithm algorithm;
  std::string key;
  std::string iv;
  std::string plain;
  const char* cipher_hex;
};

// The first four key bytes are part of the label because the same plain text appears under more
// than one key: \"hello\" is encrypted with two AES keys.
void PrintTo(const VectorCase& c, std::ostream* os) {
  *os << (c.algorithm == CipherAlgorithm::kDesCbc ? "DES_" : "AES_") << qvtest::CaseLabel(c.plain) << "_key"
      << HexEncode(c.key).substr(0, 8);
}

class CipherVectorTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(CipherVectorTest, EncryptsToKnownAnswerAndBack) {
  const VectorCase& c = GetParam();
  std::string cipher;
  ASSERT_TRUE(CipherEncrypt(c.algorithm, c.key, c.iv, c.plain, &cipher));
  EXPECT_EQ(HexEncode(cipher), c.cipher_hex);
  std::string plain = "stale";
  // Decrypts the expected text from the table, not the cipher just produced, so matching errors in
  // the two directions cannot cancel out.
  ASSERT_TRUE(CipherDecrypt(c.algorithm, c.key, c.iv, Unhex(c.cipher_hex), &plain));
  EXPECT_EQ(plain, c.plain);
}

// Padding is always added, so the cipher text is longer than the input: 0 and 5 bytes give 16, 16
// bytes give 32, and the last text, 33 bytes, gives 48.
INSTANTIATE_TEST_SUITE_P(
    Aes, CipherVectorTest,
    ::testing::Values(
        VectorCase{CipherAlgorithm::kAes128Cbc, kAesKey, kZeroIv, "",
                   "954f64f2e4e86e9eee82d20216684899"},
        VectorCase{CipherAlgorithm::kAes128Cbc, kAesKey, kZeroIv, "hello",
                   "5d8749e2af7531b2bf6661e9e5daf012"},
        // A whole block of input gets a whole block of padding.
        VectorCase{CipherAlgorithm::kAes128Cbc, kAesKey, kZeroIv, "0123456789abcdef",
                   "281567ab2f4cf0d73d3198225b8b83938e0d4fe286966ba47afeab038d2e3acc"},
        VectorCase{CipherAlgorithm::kAes128Cbc, "QVFunConfigKey16", kZeroIv, "hello",
                   "a8962e517302ff05940633622ba439f8"},
        VectorCase{CipherAlgorithm::kAes128Cbc, kAesKey, Unhex("0fcbe43a4a730a4ac6326f793beae681"),
                   "hello world, this spans 2 blocks!",
                   "93a47b69a0ffe727967070ea91051aa9c9d596d7b1ed12c23beb46ac11800199a462fa6787f1"
                   "2db5be4f768613d2eeb0"}));

// DES works in 8-byte blocks: 6 bytes give 8, 8 give 16, and the 16 of \"my wifi password\" give
// 24.
INSTANTIATE_TEST_SUITE_P(
    Des, CipherVectorTest,
    ::testing::Values(
        VectorCase{CipherAlgorithm::kDesCbc, kDesKey, kDesIv, "", "39c1ae6e17df7e6a"},
        VectorCase{CipherAlgorithm::kDesCbc, kDesKey, kDesIv, "secret", "5d528186f81aa685"},
        VectorCase{CipherAlgorithm::kDesCbc, kDesKey, kDesIv, "12345678",
                   "b4835e723dcd1c6b17f9f3c0a6b06a0e"},
        VectorCase{CipherAlgorithm::kDesCbc, kDesKey, kDesIv, "my wifi password",
                   "b1742b93ee0489d37c3509e00690520974230ed9b17cf66c"}));

// Proves that the legacy provider loads on this machine: without it there is no DES.
TEST(CipherTest, DesIsAvailableThroughTheLegacyProvider) {
  EXPECT_TRUE(CipherAvailable(CipherAlgorithm::kDesCbc));
  EXPECT_TRUE(CipherAvailable(CipherAlgorithm::kAes128Cbc));
}

TEST(CipherTest, PairingPasswordFormIsDesThenBase64) {
  std::string cipher;
  ASSERT_TRUE(DesCbcEncrypt(kDesKey, kDesIv, "", &cipher));
  EXPECT_EQ(Base64::Encode(cipher), "OcGubhfffmo=");  // 8 bytes, 12 characters
  ASSERT_TRUE(DesCbcEncrypt(kDesKey, kDesIv, "my wifi password", &cipher));
  // 24 cipher bytes divide evenly by 3, so these 32 characters carry no padding.
  EXPECT_EQ(Base64::Encode(cipher), "sXQrk+4EidN8NQngBpBSCXQjDtmxfPZs");

  std::string bytes, plain;
  // The other direction: 24 characters decode to 16 bytes, two DES blocks, of which the second
  // holds nothing but padding.
  ASSERT_TRUE(Base64::Decode("tINecj3NHGsX+fPAprBqDg==", Base64::DecodeMode::kStrict, &bytes));
  ASSERT_TRUE(DesCbcDecrypt(kDesKey, kDesIv, bytes, &plain));
  EXPECT_EQ(plain, "12345678");
}

TEST(CipherTest, RoundTripsEveryLengthAroundTheBlockSize) {
  for (CipherAlgorithm algorithm : {CipherAlgorithm::kAes128Cbc, CipherAlgorithm::kDesCbc}) {
    // Key and IV are sized from the library's own answers, so the loop needs no change for another
    // algorithm with a different block size.
    const std::string key(CipherKeyLength(algorithm), 'k');
    const std::string iv(CipherIvLength(algorithm), 'v');
    const size_t block = CipherBlockSize(algorithm);
    // Runs past three whole blocks to meet each block boundary from both sides: lengths 0 to 49
    // for AES and 0 to 25 for DES.
    for (size_t len = 0; len <= 3 * block + 1; ++len) {
      std::string plain;
      for (size_t i = 0; i < len; ++i) plain.push_back(static_cast<char>(i * 7));
      std::string cipher;
      ASSERT_TRUE(CipherEncrypt(algorithm, key, iv, plain, &cipher));
      // With 16-byte blocks, 15 bytes give 16 but 16 bytes give 32, since a full last block is
      // followed by a block of padding.
      EXPECT_EQ(cipher.size(), (len / block + 1) * block);
      std::string back;
      ASSERT_TRUE(CipherDecrypt(algorithm, key, iv, cipher, &back));
      EXPECT_EQ(back, plain);
      // Decrypting in place: output and input are the same string.
      ASSERT_TRUE(CipherDecrypt(algorithm, key, iv, cipher, &cipher));
      // The input must be fully consumed before the output is cleared or resized; otherwise this
      // call would destroy its own cipher text.
      EXPECT_EQ(cipher, plain);
    }
  }
}

struct BadInputCase {
  const char* what;
  CipherAlgorithm algorithm;
  std::string key;
  std::string iv;
  std::string cipher;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << qvtest::CaseLabel(c.what); }

class CipherBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(CipherBadInputTest, DecryptFailsCleanly) {
  const BadInputCase& c = GetParam();
  // The old content proves that a failed decryption clears the output, so no partial plain text
  // reaches the caller.
  std::string plain = "stale";
  EXPECT_FALSE(CipherDecrypt(c.algorithm, c.key, c.iv, c.cipher, &plain)) << c.what;
  EXPECT_TRUE(plain.empty()) << c.what;
}

// Three kinds of failure are covered. Some cipher texts are empty or not a whole number of blocks,
// such as 15 bytes for DES or 24 for AES. Others have the right size but bad padding: the lone DES
// block decrypts to \"12345678\", whose last byte, 0x38, is no valid padding length for an 8-byte
// block. The last two have a key or IV of the wrong length. When replacing a wrong key, check it
// first, because by chance some keys yield valid padding and decryption then succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CipherBadInputTest,
    ::testing::Values(
        BadInputCase{"empty", CipherAlgorithm::kDesCbc, kDesKey, kDesIv, ""},
        BadInputCase{"truncated", CipherAlgorithm::kDesCbc, kDesKey, kDesIv,
                     Unhex("b4835e723dcd1c6b17f9f3c0a6b06a")},
        BadInputCase{"last block only half", CipherAlgorithm::kAes128Cbc, kAesKey, kZeroIv,
                     Unhex("281567ab2f4cf0d73d3198225b8b83938e0d4fe286966ba4")},
        BadInputCase{"first block dropped, padding broken", CipherAlgorithm::kDesCbc, kDesKey,
                     kDesIv, Unhex("b4835e723dcd1c6b")},
        BadInputCase{"last byte flipped", CipherAlgorithm::kAes128Cbc, kAesKey, kZeroIv,
                     Unhex("5d8749e2af7531b2bf6661e9e5daf013")},
        // Wrong keys that the padding check catches (verified with openssl enc -d).
        BadInputCase{"wrong DES key", CipherAlgorithm::kDesCbc, "Wrongkey", kDesIv,
                     Unhex("b4835e723dcd1c6b17f9f3c0a6b06a0e")},
        BadInputCase{"wrong AES key", CipherAlgorithm::kAes128Cbc,
                     Unhex("000102030405060708090a0b0c0d0e0e"), kZeroIv,
                     Unhex("5d8749e2af7531b2bf6661e9e5daf012")},
        BadInputCase{"short key", CipherAlgorithm::kAes128Cbc, "short", kZeroIv,
                     Unhex("5d8749e2af7531b2bf6661e9e5daf012")},
        BadInputCase{"long IV", CipherAlgorithm::kDesCbc, kDesKey, "PeLoSuMi!",
                     Unhex("5d528186f81aa685")}));

TEST(CipherTest, EncryptRejectsWrongKeyAndIvLengths) {
  std::string cipher = "stale";
  // The key has 15 characters, one short of the 16 that AES-128 needs.
  EXPECT_FALSE(Aes128CbcEncrypt("0123456789abcde", kZeroIv, "x", &cipher));
  EXPECT_TRUE(cipher.empty());
  // An empty IV is refused, not replaced by a default.
  EXPECT_FALSE(DesCbcEncrypt(kDesKey, "", "x", &cipher));
}

// In a fresh process whose OpenSSL cannot find its provider modules, DES reports
// failure instead of crashing, and AES (built into the default provider) still works.
TEST(CipherDeathTest, DesFailsCleanlyWithoutTheLegacyProvider) {
  // The threadsafe style runs the test binary again for the child. A plain fork could inherit a
  // legacy provider already loaded by earlier tests, and the changed module path would then have
  // no effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 only if DES encryption fails, DES is reported
  // unavailable and AES still gives the known answer. The last argument must also match what the
  // child writes to stderr, so the failure has to mention the legacy provider.
  EXPECT_EXIT(
      {
        setenv("OPENSSL_MODULES", "/nonexistent-ossl-modules", 1);
        std::string cipher;
        bool des = DesCbcEncrypt(kDesKey, kDesIv, "secret", &cipher);
        bool aes = Aes128CbcEncrypt(kAesKey, kZeroIv, "hello", &cipher);
        std::exit(!des && !CipherAvailable(CipherAlgorithm::kDesCbc) && aes &&
                          HexEncode(cipher) == "5d8749e2af7531b2bf6661e9e5daf012"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "legacy provider");
}

}  // namespace
}  // namespace talk_base
