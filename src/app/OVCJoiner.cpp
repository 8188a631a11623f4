#include "app/OVCJoiner.h"

#include <QVariantList>

#include <utility>

#include "app/NotificationInfo.h"
#include "app/OVCServer.h"
#include "app/QVPBCAppleTranslator.h"
#include "base/Logging.h"
#include "services/QVJobApple.h"

OVCJoiner::OVCJoiner(const QString& joinerId, std::weak_ptr<QVPBCAppleTranslator> pbc,
                     std::weak_ptr<OVCServer> server, int32_t jobLimitSeconds,
                     const PBCCommandAssistant::Options& assistant)
    : m_JoinerID(joinerId),
      m_CSPBC(std::move(pbc)),
      m_Server(std::move(server)),
      m_JobLimitSeconds(jobLimitSeconds),
      m_CommandAssistant(assistant) {}

OVCJoiner::~OVCJoiner() = default;

void OVCJoiner::setFeatureStatus(int32_t value) {
  if (value == m_FeatureStatus) return;
  const int32_t old = m_FeatureStatus;
  m_FeatureStatus = value;
  m_FeatureStatusChanged.Raise(QVariantList{QVariant::fromValue(this), old, value});
}

int32_t OVCJoiner::StartFeature(const std::shared_ptr<OVCFeature>& feature) {
  return StartFeature(feature, QVariantMap());
}

int32_t OVCJoiner::StartFeature(const std::shared_ptr<OVCFeature>& feature,
                                const QVariantMap& options) {
  if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kIdle) return -1;
  // The caller's list may let this joiner go during the wait.
  const std::shared_ptr<OVCJoiner> keep = shared_from_this();
  const QVariantMap arg = OVCFeature::TransferJobArgs(m_JoinerID, feature, options);

  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStarting);
  if (m_OperationError != 0) {
    setFeatureStatus(OVCFeatureStatus::kIdle);
    return m_OperationError;
  }
  m_CurrentFeature = feature;
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC.lock();
  std::unique_ptr<QVJobApple> job;
  const int32_t result = m_CommandAssistant.IssueJobTo(pbc.get(), QStringLiteral("KZ_CMD_Transfer"),
                                                       arg, &job, true, m_JobLimitSeconds);
  job.reset();
  if (result == 0) return 0;
  LOG(LS_WARNING) << "Issue command faile!!!";
  m_CurrentFeature.reset();
  setFeatureStatus(OVCFeatureStatus::kIdle);
  return result;
}

int32_t OVCJoiner::StopFeature(const std::shared_ptr<OVCFeature>& feature) {
  if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kRunning) return -1;
  const std::shared_ptr<OVCJoiner> keep = shared_from_this();
  const std::shared_ptr<OVCServer> server = m_Server.lock();
  const QString requester = server != nullptr ? server->OwnJoinerID() : QString();
  QVariantMap arg;
  arg.insert(QStringLiteral("JobName"), QStringLiteral("OVC_CMD_StopFeature"));
  arg.insert(QStringLiteral("JoinerID"), m_JoinerID);
  arg.insert(QStringLiteral("Requester"), requester);
  arg.insert(QStringLiteral("FeatureID"),
             OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));

  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStopping);
  if (m_OperationError != 0) {
    setFeatureStatus(OVCFeatureStatus::kRunning);
    return m_OperationError;
  }
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC.lock();
  std::unique_ptr<QVJobApple> job;
  // No limit of its own: the assistant's bound ends it.
  const int32_t result = m_CommandAssistant.IssueJobTo(
      pbc.get(), QStringLiteral("OVC_CMD_StopFeature"), arg, &job, true);
  job.reset();
  if (result == 0) {
    execSetScreenMirrorStoppedContextInGUIThread();
    return 0;
  }
  setFeatureStatus(OVCFeatureStatus::kRunning);
  return result;
}

void OVCJoiner::OnFeatureStatusChanged(const QString& featureName, int32_t state) {
  if (FeatureStatusOf(state) == OVCFeatureStatus::kRunning) {
    execSetScreenMirroringContextInGUIThread(featureName);
    return;
  }
  if (FeatureStatusOf(state) != OVCFeatureStatus::kIdle) return;
  const int32_t current = m_CurrentFeature != nullptr ? m_CurrentFeature->FeatureID() : 0;
  if (OVCFeature::TranslateFeatureName(featureName) == current) {
    execSetScreenMirrorStoppedContextInGUIThread();
  }
}

void OVCJoiner::execSetScreenMirroringContextInGUIThread(const QString& featureName) {
  const int32_t id = OVCFeature::TranslateFeatureName(featureName);
  if (m_CurrentFeature != nullptr) {
    if (m_CurrentFeature->FeatureID() != id) return;
    setFeatureStatus(OVCFeatureStatus::kRunning);
    return;
  }
  FeatureSlot slot;
  m_FeatureIncomingEvent.Raise(
      QVariantList{QVariant::fromValue(this), id, QVariant::fromValue(NotificationInfo(&slot))});
  m_CurrentFeature = slot.feature != nullptr ? slot.feature : std::make_shared<OVCFeature>(id);
  setFeatureStatus(OVCFeatureStatus::kRunning);
}

void OVCJoiner::execSetScreenMirrorStoppedContextInGUIThread() {
  setFeatureStatus(OVCFeatureStatus::kIdle);
  m_CurrentFeature.reset();
}
