/*
 * Checks a record's defaults, its validity rule and its copying, with the stress on the two id
 * buffers it holds by raw pointer and length. FullRecord gives every field a value,
 * ExpectSameRecord compares two records field by field, and the copy tests run both against
 * several kinds of source. Since each record owns its buffers, copies must match in content but
 * not in address. The last test covers the limits of the setters, including a buffer replaced by a
 * part of itself.
 */
#include "domain/BelongingsRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// An invented address that serves only to be copied and compared; it must not be dereferenced.
QVLiveDomain* const kDomain = reinterpret_cast<QVLiveDomain*>(0x1000);

// A record with every field set to a distinct value.
BelongingsRecord FullRecord() {
  // A field added to the record belongs both here and in ExpectSameRecord. Left at its default
  // here, it would look equal even when copying forgets it.
  BelongingsRecord r;
  r.m_bValid = true;
  r.m_DefaultFeature = 1;
  r.m_SupportedFeatures = 1024;
  r.m_WantedFeature = 128;
  r.m_FeatureOptions = 0x210;
  r.m_Name = "Meeting Room";
  r.m_UserName = "user";
  r.m_Password = "1234";
  r.m_Address = "192.168.1.20";
  r.m_Options = "opt";
  r.m_OwnerID = "joiner";
  r.m_Port = 6618;
  r.m_DeviceType = 5;
  r.m_DiscoveringState = 1;
  r.m_CommWay = 1;
  const uint8_t uid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The source array is local and gone when the record is returned, so the setter has to copy the
  // bytes. It also sets pointer and length together.
  r.SetUID(uid, sizeof(uid));
  const uint8_t mac[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
  r.SetMAC(mac, sizeof(mac));
  r.m_Attr = 1;
  r.jid = "room@example";
  r.serverType = "xmpp";
  r.xmppSupport = true;
  r.xfOptions = 3;
  r.wanIP = 0x01020304;
  r.wanAuthPort = 1;
  r.wanVideoPort = 2;
  r.wanAudioPort = 3;
  r.DomainHandle = kDomain;
  r.m_Version = 0x10003;
  // Each slot gets its own value, 100, 101 and so on, so a copy that mixes up indexes or repeats
  // one slot is noticed.
  for (int i = 0; i < BelongingsRecord::kExtValueCount; ++i) r.m_ExtValues[i] = 100u + i;
  for (int i = 0; i < BelongingsRecord::kExtStringCount; ++i) {
    r.m_ExtStrings[i] = "ext" + std::to_string(i);
  }
  r.m_ExtFlag = true;
  return r;
}

// A null pointer or a length of zero or less gives an empty string, so records without buffers can
// be compared without reading through null.
std::string Bytes(const uint8_t* data, int length) {
  return data && length > 0 ? std::string(reinterpret_cast<const char*>(data), length)
                            : std::string();
}

// Every field, buffers by content.
void ExpectSameRecord(const BelongingsRecord& a, const BelongingsRecord& b) {
  EXPECT_EQ(a.m_bValid, b.m_bValid);
  EXPECT_EQ(a.m_DefaultFeature, b.m_DefaultFeature);
  EXPECT_EQ(a.m_SupportedFeatures, b.m_SupportedFeatures);
  EXPECT_EQ(a.m_WantedFeature, b.m_WantedFeature);
  EXPECT_EQ(a.m_FeatureOptions, b.m_FeatureOptions);
  EXPECT_EQ(a.m_Name, b.m_Name);
  EXPECT_EQ(a.m_UserName, b.m_UserName);
  EXPECT_EQ(a.m_Password, b.m_Password);
  EXPECT_EQ(a.m_Address, b.m_Address);
  EXPECT_EQ(a.m_Options, b.m_Options);
  EXPECT_EQ(a.m_OwnerID, b.m_OwnerID);
  EXPECT_EQ(a.m_Port, b.m_Port);
  EXPECT_EQ(a.m_DeviceType, b.m_DeviceType);
  EXPECT_EQ(a.m_DiscoveringState, b.m_DiscoveringState);
  EXPECT_EQ(a.m_CommWay, b.m_CommWay);
  EXPECT_EQ(a.m_UIDLength, b.m_UIDLength);
  // The contents are compared, not the pointers, which must differ between a record and its copy.
  EXPECT_EQ(Bytes(a.m_UID, a.m_UIDLength), Bytes(b.m_UID, b.m_UIDLength));
  EXPECT_EQ(a.m_MACLength, b.m_MACLength);
  EXPECT_EQ(Bytes(a.m_MAC, a.m_MACLength), Bytes(b.m_MAC, b.m_MACLength));
  EXPECT_EQ(a.m_Attr, b.m_Attr);
  EXPECT_EQ(a.jid, b.jid);
  EXPECT_EQ(a.serverType, b.serverType);
  EXPECT_EQ(a.xmppSupport, b.xmppSupport);
  EXPECT_EQ(a.xfOptions, b.xfOptions);
  EXPECT_EQ(a.wanIP, b.wanIP);
  EXPECT_EQ(a.wanAuthPort, b.wanAuthPort);
  EXPECT_EQ(a.wanVideoPort, b.wanVideoPort);
  EXPECT_EQ(a.wanAudioPort, b.wanAudioPort);
  EXPECT_EQ(a.DomainHandle, b.DomainHandle);
  EXPECT_EQ(a.m_Version, b.m_Version);
  for (int i = 0; i < BelongingsRecord::kExtValueCount; ++i) {
    EXPECT_EQ(a.m_ExtValues[i], b.m_ExtValues[i]);
  }
  for (int i = 0; i < BelongingsRecord::kExtStringCount; ++i) {
    EXPECT_EQ(a.m_ExtStrings[i], b.m_ExtStrings[i]);
  }
  EXPECT_EQ(a.m_ExtFlag, b.m_ExtFlag);
}

TEST(BelongingsRecordTest, NewRecordDefaults) {
  BelongingsRecord r;
  EXPECT_FALSE(r.m_bValid);
  EXPECT_EQ(r.m_DefaultFeature, 0u);
  EXPECT_EQ(r.m_SupportedFeatures, 0u);
  EXPECT_EQ(r.m_WantedFeature, 0u);
  // The one feature field that doesn't start at 0: all sixteen low bits are set.
  EXPECT_EQ(r.m_FeatureOptions, 0xFFFFu);
  EXPECT_TRUE(r.m_Name.empty() && r.m_Password.empty() && r.m_Address.empty());
  EXPECT_EQ(r.m_Port, 0);
  EXPECT_EQ(r.m_UID, nullptr);
  EXPECT_EQ(r.m_UIDLength, 0);
  EXPECT_EQ(r.m_MAC, nullptr);
  EXPECT_EQ(r.m_MACLength, 0);
  EXPECT_EQ(r.m_Attr, 0);
  EXPECT_EQ(r.DomainHandle, nullptr);
  EXPECT_EQ(r.m_Version, 0u);
  EXPECT_FALSE(r.IsValid());
}

struct ValidityCase {
  const char* name;
  const char* address;
  int port;
  bool valid;
};

// A record is valid when name and address are non-empty and the port isn't 0. The port's range
// isn't judged, so the row with -1 counts as valid; m_bValid plays no part, as the test never sets
// it.
class BelongingsRecordValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(BelongingsRecordValidityTest, NeedsNameAddressAndPort) {
  BelongingsRecord r;
  r.m_Name = GetParam().name;
  r.m_Address = GetParam().address;
  r.m_Port = GetParam().port;
  EXPECT_EQ(r.IsValid(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Fields, BelongingsRecordValidityTest,
                         ::testing::Values(ValidityCase{"Room", "10.0.0.2", 6618, true},
                                           ValidityCase{"Room", "10.0.0.2", -1, true},
                                           ValidityCase{"Room", "10.0.0.2", 0, false},
                                           ValidityCase{"", "10.0.0.2", 6618, false},
                                           ValidityCase{"Room", "", 6618, false},
                                           ValidityCase{"", "", 0, false}));

// Sources for the copy table, and targets that start out holding buffers of their
// own (so stale buffers would show).
struct CopyCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* label;
  // Builds a fresh record for each test, so no test sees buffers that another has changed.
  std::function<BelongingsRecord()> make;
};

class BelongingsRecordCopyTest : public ::testing::TestWithParam<CopyCase> {};

// Equal contents at different addresses. A copy that shared the pointer would have both
// destructors free the same memory.
TEST_P(BelongingsRecordCopyTest, CopyConstructionDuplicatesEverything) {
  const BelongingsRecord source = GetParam().make();
  const BelongingsRecord copy(source);
  ExpectSameRecord(copy, source);
  if (source.m_UID) {
    EXPECT_NE(copy.m_UID, source.m_UID);
  }
  if (source.m_MAC) {
    EXPECT_NE(copy.m_MAC, source.m_MAC);
  }
}

TEST_P(BelongingsRecordCopyTest, AssignmentReplacesEverything) {
  const BelongingsRecord source = GetParam().make();
  // The target starts with a 3-byte UID and a 6-byte MAC. Assigning an empty record must therefore
  // clear both to null, and a full one must replace 3 bytes by 16.
  BelongingsRecord target = FullRecord();
  const uint8_t other_uid[3] = {9, 9, 9};
  target.SetUID(other_uid, sizeof(other_uid));
  target = source;
  ExpectSameRecord(target, source);
  if (source.m_UIDLength == 0) {
    EXPECT_EQ(target.m_UID, nullptr);
  }
  if (source.m_MACLength == 0) {
    EXPECT_EQ(target.m_MAC, nullptr);
  }
}

TEST_P(BelongingsRecordCopyTest, SelfAssignmentKeepsTheBytes) {
  BelongingsRecord record = GetParam().make();
  // A separate copy taken first, with buffers of its own, so the comparison still works if the
  // assignment damages the record.
  const BelongingsRecord before(record);
  // Going through a reference keeps compilers from warning about a plain self-assignment. An
  // operator that freed its buffers before copying would read freed memory here.
  const BelongingsRecord& alias = record;
  record = alias;
  ExpectSameRecord(record, before);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BelongingsRecordCopyTest,
    ::testing::Values(CopyCase{"Full", FullRecord}, CopyCase{"New", [] { return BelongingsRecord(); }},
                      CopyCase{"NoBuffers",
                               [] {
                                 // All other fields stay filled while both buffers are absent, so
                                 // the null buffer path is tested apart from the defaults.
                                 BelongingsRecord r = FullRecord();
                                 r.SetUID(nullptr, 0);
                                 r.SetMAC(nullptr, 0);
                                 return r;
                               }}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.label; });

TEST(BelongingsRecordTest, BuffersAreBoundedAndOwned) {
  BelongingsRecord r;
  // Fifty bytes over the limit: the setter must cut the id to kMaxIdLength, not reject it.
  std::string long_id(BelongingsRecord::kMaxIdLength + 50, 'x');
  r.SetUID(long_id.data(), static_cast<int>(long_id.size()));
  EXPECT_EQ(r.m_UIDLength, BelongingsRecord::kMaxIdLength);
  // A negative length is treated as no data, even with a valid pointer, and leaves null and 0.
  r.SetMAC("abcdef", -6);
  EXPECT_EQ(r.m_MAC, nullptr);
  EXPECT_EQ(r.m_MACLength, 0);
  // Replacing a buffer with a part of itself reads the old bytes before freeing them.
  r.SetUID("0123456789", 10);
  // The source points into the buffer being replaced, at offset 4 of "0123456789", so three bytes
  // from there are "456".
  r.SetUID(r.m_UID + 4, 3);
  EXPECT_EQ(Bytes(r.m_UID, r.m_UIDLength), "456");
}

}  // namespace
