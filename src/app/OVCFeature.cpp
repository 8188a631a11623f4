/*
 * Maps feature ids and names to the numbers jobs carry, builds the arguments of a start job, and
 * unpacks the argument of an incoming-feature event.
 */
#include "app/OVCFeature.h"

#include <QMetaType>
#include <QVariantList>

#include "app/NotificationInfo.h"
#include "app/OVCServer.h"

OVCFeature::OVCFeature(int32_t featureId) : m_FeatureID(featureId) {}

OVCFeature::~OVCFeature() = default;

void OVCFeature::OnFeatureStop() {
  if (m_oVCServer != nullptr) m_oVCServer->HaltOwnStream(this);
}

uint32_t OVCFeature::TranslateFeatureID(int32_t featureId) {
  // The range is tested before the cast, since -1 would otherwise become 4294967295.
  return featureId >= 0 && featureId <= kCamera ? static_cast<uint32_t>(featureId) : 0;
}

QVariantMap OVCFeature::TransferJobArgs(const QString& nextName,
                                        const std::shared_ptr<OVCFeature>& feature,
                                        const QVariantMap& options) {
  QVariantMap arg;
  arg.insert(QStringLiteral("JobName"), QStringLiteral("KZ_CMD_Transfer"));
  arg.insert(QStringLiteral("NextName"), nextName);
  arg.insert(QStringLiteral("FeatureID"),
             TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  // Inserting replaces an equal key, so an option named "FeatureID" wins over the value set above.
  for (auto it = options.constBegin(); it != options.constEnd(); ++it) arg.insert(it.key(), it.value());
  return arg;
}

int32_t OVCFeature::TranslateFeatureName(const QString& name) {
  if (name == QLatin1String("QV_Feature_Desktop")) return kDesktop;
  if (name == QLatin1String("QV_Feature_Cam")) return kCamera;
  return 0;
}

std::optional<OVCFeatureIncoming> DecodeFeatureIncoming(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = argument.toList();
  // The types are compared exactly, so an id stored as a 64-bit or unsigned number is refused as
  // well.
  if (list.size() != 3 || list[1].typeId() != QMetaType::Int ||
      list[2].typeId() != qMetaTypeId<NotificationInfo>()) {
    return std::nullopt;
  }
  // The box carries no type of its own, so whoever raises the event must have boxed a FeatureSlot.
  // OVCJoiner boxes a local one, so the pointer must not be kept past the raise.
  auto* slot = static_cast<FeatureSlot*>(list[2].value<NotificationInfo>().Data());
  return OVCFeatureIncoming{list[0], list[1].toInt(), slot};
}
