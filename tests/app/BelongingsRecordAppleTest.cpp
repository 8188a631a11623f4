// The record wrapper (defaults, strings, independent copies, lengths held until the
// bytes come) and the scan-status relay of a real belongings manager.
#include "app/BelongingsRecordApple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/BM_SignalReceiver.h"
#include "app/BelongingsManagerApple.h"
#include "app/NotificationInfo.h"
#include "app/NotificationTranslatorApple.h"
#include "core/NotificationManager.h"
#include "domain/BelongingsManager.h"
#include "domain/QVPeerTracer.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeTracer.h"
#include "support/kit/KitTime.h"

namespace record_wrapper_test {

// Six distinct bytes, used as UID and as MAC, so a shifted or shortened copy fails the comparison.
const uint8_t kUid[6] = {1, 2, 3, 4, 5, 6};

TEST(BelongingsRecordAppleTest, ANewRecordHasTheDefaults) {
  BelongingsRecordApple record;
  EXPECT_FALSE(record.m_bValid());
  // The feature options start with all sixteen low bits set, while the default feature starts at
  // 0.
  EXPECT_EQ(record.m_FeatureOptions(), 0xFFFFu);
  EXPECT_EQ(record.m_DefaultFeature(), 0u);
  EXPECT_TRUE(record.m_Name().isEmpty());
  EXPECT_EQ(record.m_UID(), nullptr);
  EXPECT_EQ(record.m_UIDLength(), 0);
  EXPECT_EQ(record.m_MACLength(), 0);
  EXPECT_EQ(record.DomainHandle(), nullptr);
  EXPECT_FALSE(record.Validate());
  record.setM_Name("Room 1");
  record.setM_Address("127.0.0.1");
  // A name and an address are not enough: with the port still 0 the record does not validate.
  EXPECT_FALSE(record.Validate());  // port 0
  record.setM_Port(6618);
  EXPECT_TRUE(record.Validate());
  // A null string is accepted and reads back as an empty one.
  record.setJid(QString());
  EXPECT_TRUE(record.jid().isEmpty());
  // The wrapper's QString reaches the record as UTF-8, so the last letter takes up two bytes
  // there, c3 and bc.
  record.setM_Name(QString::fromUtf8("Salle \xc3\xbc"));
  EXPECT_EQ(record.GetBelongingsRecord()->m_Name, "Salle \xc3\xbc");
}

TEST(BelongingsRecordAppleTest, BytesTakeTheLengthSetBeforeThem) {
  BelongingsRecordApple record;
  record.setM_UID(kUid);  // length 0: no bytes
  EXPECT_EQ(record.m_UID(), nullptr);
  record.setM_UIDLength(6);
  // The wrapper reports the length at once, although no bytes have come yet.
  EXPECT_EQ(record.m_UIDLength(), 6);
  record.setM_UID(kUid);
  ASSERT_NE(record.m_UID(), nullptr);
  EXPECT_EQ(std::memcmp(record.m_UID(), kUid, 6), 0);
  // The record's own length follows only when the bytes are set, so length and bytes in the record
  // agree.
  EXPECT_EQ(record.GetBelongingsRecord()->m_UIDLength, 6);
  // Null bytes with a length of 6 leave no bytes and a length of 0.
  record.setM_MACLength(6);
  record.setM_MAC(nullptr);
  EXPECT_EQ(record.m_MAC(), nullptr);
  EXPECT_EQ(record.m_MACLength(), 0);
  EXPECT_EQ(record.GetBelongingsRecord()->m_MACLength, 0);
}

TEST(BelongingsRecordAppleTest, ALengthAloneThenACopyReadsOnlyTheBytesThere) {
  BelongingsRecordApple record;
  // Two bytes are really stored. The length of 6 set afterwards, and the MAC length of 200, come
  // without bytes, so the wrapper only holds them for a later call.
  record.setM_UIDLength(2);
  record.setM_UID(kUid);
  record.setM_UIDLength(6);
  record.setM_MACLength(200);
  // The record itself claims no bytes it has not got, so the copy reads the two
  // there are (a copy of six would read past them).
  EXPECT_EQ(record.GetBelongingsRecord()->m_UIDLength, 2);
  EXPECT_EQ(record.GetBelongingsRecord()->m_MACLength, 0);
  std::unique_ptr<BelongingsRecordApple> copy = record.copyWithZone();
  // The copy is made from the record's length of 2, not from the 6 held by the wrapper, so only
  // two bytes may be compared here.
  EXPECT_EQ(copy->GetBelongingsRecord()->m_UIDLength, 2);
  EXPECT_EQ(std::memcmp(copy->m_UID(), kUid, 2), 0);
  EXPECT_EQ(copy->m_UIDLength(), 6);  // still held for the bytes to come
  // The held length was copied as well, so this call takes six bytes without the length being set
  // again.
  copy->setM_UID(kUid);
  EXPECT_EQ(std::memcmp(copy->m_UID(), kUid, 6), 0);
}

TEST(BelongingsRecordAppleTest, ACopyIsIndependentBytesIncluded) {
  BelongingsRecordApple source;
  source.setM_Name("A");
  source.setM_UIDLength(6);
  source.setM_UID(kUid);
  source.setM_MACLength(6);
  source.setM_MAC(kUid);
  std::unique_ptr<BelongingsRecordApple> copy = source.copyWithZone();
  copy->setM_Name("B");
  EXPECT_EQ(source.m_Name(), "A");
  EXPECT_EQ(copy->m_Name(), "B");
  ASSERT_NE(copy->m_UID(), nullptr);
  // Equal bytes at different addresses: the copy has buffers of its own, not pointers into the
  // source.
  EXPECT_NE(copy->m_UID(), source.m_UID());
  EXPECT_NE(copy->m_MAC(), source.m_MAC());
  EXPECT_EQ(std::memcmp(copy->m_UID(), kUid, 6), 0);
  BelongingsRecordApple other;
  // Copy fills an existing wrapper, where copyWithZone makes a new one; both have to duplicate the
  // bytes. Dropping the source's UID below would show a shared buffer.
  other.Copy(source);
  source.setM_UIDLength(0);
  source.setM_UID(nullptr);
  ASSERT_NE(other.m_UID(), nullptr);
  EXPECT_EQ(std::memcmp(other.m_UID(), kUid, 6), 0);
}

TEST(BelongingsManagerAppleTest, AReportOfTheManagerBecomesTheScanNotification) {
  // Declared before the translator and the wrapper, which both hold a pointer to it, so it is
  // destroyed after them.
  NotificationManager notifications;
  NotificationTranslatorApple translator(&notifications);
  std::vector<QVariantMap> posted;
  void* handle = translator.AddNotification(kQVNotificationBelongingsScanStatus,
                                            [&](const QVariantMap& info) {
                                              // Keeps the map for the checks after the post. The
                                              // UID bytes are compared here in the handler because
                                              // the pointer in the kept map may no longer be good
                                              // later.
                                              posted.push_back(info);
                                              // The bytes are valid during the post.
                                              const auto* uid = static_cast<const uint8_t*>(
                                                  info.value("m_UID").value<NotificationInfo>().Data());
                                              ASSERT_NE(uid, nullptr);
                                              EXPECT_EQ(std::memcmp(uid, kUid, 6), 0);
                                            });
  qvtest::FakeDomain domain;
  BelongingsManager manager;
  manager.AddDomain(&domain);
  {
    // The inner scope ends the wrapper, and with it the relay, before the handler is removed and
    // the results are read.
    BelongingsManagerApple wrapper(&manager, &notifications);
    wrapper.StartScanBelongings();
    BelongingsRecord record;
    record.m_Name = "Room";
    record.m_Address = "127.0.0.1";
    // The notification carries this as a yes or no: 128 goes in and 1 is expected below.
    record.m_WantedFeature = 128;
    record.m_DiscoveringState = 1;
    record.m_Version = 0x10003;
    record.wanAudioPort = 0xFFFF;
    record.SetUID(kUid, 6);
    // The report comes from another thread, while posted is read below with no lock and no wait.
    // The test relies on the post being over when this call returns.
    domain.Tracer(kQVTracerBroadcast)->ReportOnNewThread(kQVTracerFound, record);
  }
  translator.RemoveNotification(kQVNotificationBelongingsScanStatus, handle);
  ASSERT_EQ(posted.size(), 1u);
  const QVariantMap& info = posted[0];
  // The exact count makes a key that is added or dropped fail here, even if no line below names
  // it.
  EXPECT_EQ(info.size(), 28);
  EXPECT_EQ(info.value("Status"), QVariant(qlonglong(1)));
  EXPECT_EQ(info.value("m_WantedFeature"), QVariant(qlonglong(1)));
  EXPECT_EQ(info.value("m_Name"), QVariant(QString("Room")));
  EXPECT_EQ(info.value("m_UIDLength"), QVariant(qlonglong(6)));
  EXPECT_EQ(info.value("m_MACLength"), QVariant(qlonglong(0)));
  // The type is checked first because value() returns a default-constructed object when the type
  // is wrong, and the null check on the next line could then pass by accident.
  ASSERT_EQ(info.value("m_MAC").metaType(), QMetaType::fromType<NotificationInfo>());
  EXPECT_EQ(info.value("m_MAC").value<NotificationInfo>().Data(), nullptr);
  EXPECT_EQ(info.value("DomainHandle").value<NotificationInfo>().Data(),
            static_cast<void*>(&domain));
  EXPECT_EQ(info.value("m_Version"), QVariant(qulonglong(0x10003)));
  // 0xFFFF has to arrive as 65535. Had it passed through a signed 16-bit type, it would be -1.
  EXPECT_EQ(info.value("wanAudioPort"), QVariant(qlonglong(0xFFFF)));
  // These two fields of a record are left out of the notification.
  EXPECT_FALSE(info.contains("m_OwnerID"));
  EXPECT_FALSE(info.contains("m_FeatureOptions"));
  manager.RemoveDomain(&domain);
}

TEST(BelongingsManagerAppleTest, DestructionStopsScansAndSweepsBeforeTheRelayLeaves) {
  NotificationManager notifications;
  NotificationTranslatorApple translator(&notifications);
  // Reports arrive on several threads, so statuses is touched only under this lock.
  std::mutex mutex;
  std::vector<int> statuses;
  void* handle = translator.AddNotification(kQVNotificationBelongingsScanStatus,
                                            [&](const QVariantMap& info) {
                                              std::lock_guard<std::mutex> lock(mutex);
                                              statuses.push_back(info.value("Status").toInt());
                                            });
  qvtest::FakeDomain domain;
  BelongingsManager manager;
  manager.AddDomain(&domain);
  qvtest::FakeTracer* sweep = domain.Tracer(kQVTracerDirectProbe);
  // Held by pointer so that the test can choose the moment of destruction.
  auto wrapper = std::make_unique<BelongingsManagerApple>(&manager, &notifications);
  wrapper->StartScanBelongings();
  ASSERT_TRUE(wrapper->StartProbeDomain(&domain));
  sweep->ReportOnNewThread(kQVTracerSweepBegan);
  // The sweep ends, on a thread of its own, once it is told to stop.
  std::thread ender([sweep] {
    // The sweep ends only after a stop was asked for, so the end report can come only while the
    // wrapper is being destroyed. If no stop comes in time, nothing is reported and the status
    // check below fails.
    if (qvtest::WaitUntil([sweep] { return sweep->StopCount() > 0; })) {
      sweep->Report(kQVTracerSweepEnded);
    }
  });
  // The destructor has to stop the sweep and still relay the end report from the other thread. If
  // the relay left first, kQVTracerSweepEnded would be missing from statuses.
  wrapper.reset();
  // The thread uses sweep, which belongs to domain, so it is joined before anything else is
  // checked.
  ender.join();
  EXPECT_FALSE(manager.IsScanning());
  {
    // The block gives the lock back before the next report; a handler that still ran would need
    // the same mutex, and holding it here could block both threads.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(statuses, (std::vector<int>{kQVTracerSweepBegan, kQVTracerSweepEnded}))
        << "the sweep's last report was relayed before the wrapper went";
  }
  // Reports after the wrapper's end reach nothing.
  domain.Tracer(kQVTracerBroadcast)->ReportOnNewThread(kQVTracerFound);
  translator.RemoveNotification(kQVNotificationBelongingsScanStatus, handle);
  std::lock_guard<std::mutex> lock(mutex);
  // Still the two statuses from before: the report made after the wrapper's end added none.
  EXPECT_EQ(statuses.size(), 2u);
  manager.RemoveDomain(&domain);
}

}  // namespace record_wrapper_test
