// The feature-incoming argument: a well-formed one gives its sender, id and slot;
// any other shape gives nothing.
#include "app/OVCFeature.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <optional>

#include "app/NotificationInfo.h"

namespace ovc_feature_test {

// Each row pairs an argument with its expected decoding; an empty featureId marks a row that must
// be refused, so one loop checks both kinds.
TEST(OVCFeatureIncomingTest, DecodesAWellFormedArgumentOnly) {
  // Only its address matters: it stands for the sender and is compared as a pointer, its value
  // never read.
  int senderToken = 0;
  const QVariant sender = QVariant::fromValue(static_cast<void*>(&senderToken));
  FeatureSlot slot;
  const QVariant box = QVariant::fromValue(NotificationInfo(&slot));
  // A box without a slot still decodes, so a null slot in the result does not mean refusal.
  const QVariant emptyBox = QVariant::fromValue(NotificationInfo());
  struct Case {
    const char* name;
    QVariant argument;
    std::optional<int32_t> featureId;
    // Compared only for rows that decode; in refused rows the nullptr is filler.
    FeatureSlot* slot;
  };
  const Case cases[] = {
      {"desktop", QVariantList{sender, OVCFeature::kDesktop, box}, OVCFeature::kDesktop, &slot},
      {"camera, empty box", QVariantList{sender, OVCFeature::kCamera, emptyBox}, OVCFeature::kCamera, nullptr},
      {"null", QVariant(), std::nullopt, nullptr},
      {"short", QVariantList{sender, OVCFeature::kDesktop}, std::nullopt, nullptr},
      {"text id", QVariantList{sender, QStringLiteral("1"), box}, std::nullopt, nullptr},
      {"no box", QVariantList{sender, OVCFeature::kDesktop, 5}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OVCFeatureIncoming> incoming = DecodeFeatureIncoming(c.argument);
    // A mismatch ends the test here, so past the next line both optionals hold a value and
    // *c.featureId may be read.
    ASSERT_EQ(incoming.has_value(), c.featureId.has_value());
    if (!incoming) continue;
    EXPECT_EQ(incoming->sender.value<void*>(), &senderToken);
    EXPECT_EQ(incoming->featureId, *c.featureId);
    EXPECT_EQ(incoming->slot, c.slot);
  }
}

}  // namespace ovc_feature_test
