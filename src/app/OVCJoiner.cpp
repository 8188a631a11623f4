/*
 * Starts and stops a feature on one joiner's computer through jobs, and tracks it in a status that
 * each change announces by an event. A successful start job does not itself set running: that
 * comes with the joiner's report through OnFeatureStatusChanged, while a successful stop job sets
 * idle at once. An error stored in m_OperationError while the starting or stopping event is raised
 * cancels the operation before its job is issued. A start given up unanswered arms a timed
 * refusal, and a report of it within that time is met with a stop job.
 */
#include "app/OVCJoiner.h"

#include <QVariantList>

#include <utility>

#include "app/GuiThread.h"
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

OVCJoiner::~OVCJoiner() { EndLateStartRefusal(); }

void OVCJoiner::setFeatureStatus(int32_t value) {
  if (value == m_FeatureStatus) return;
  const int32_t old = m_FeatureStatus;
  // Stored before the raise, so a handler that reads the status sees the new value.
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
  // Ends a refusal left by an earlier start, which must not be applied to this one.
  EndLateStartRefusal();

  // Cleared before the raise and read after it. If it is then 7, the status returns to idle, 7 is
  // the result and no job is issued.
  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStarting);
  if (m_OperationError != 0) {
    setFeatureStatus(OVCFeatureStatus::kIdle);
    return m_OperationError;
  }
  // Set before the job is issued, so a running report that arrives during the wait finds its
  // feature and is not treated as an incoming one.
  m_CurrentFeature = feature;
  // Holds the translator through the wait; when it has gone already, null is passed on.
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC.lock();
  std::unique_ptr<QVJobApple> job;
  bool unanswered = false;
  const int32_t result = m_CommandAssistant.IssueJobTo(pbc.get(), QStringLiteral("KZ_CMD_Transfer"),
                                                       arg, &job, true, m_JobLimitSeconds, &unanswered);
  job.reset();
  if (result == 0) return 0;
  LOG(LS_WARNING) << "Issue command faile!!!";
  // The receiver may still take the job and start: the user is told it failed.
  if (unanswered) RefuseLateStart(OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  // A refusal applies only while no feature is current, so the feature given up is dropped.
  m_CurrentFeature.reset();
  setFeatureStatus(OVCFeatureStatus::kIdle);
  return result;
}

int32_t OVCJoiner::StopFeature(const std::shared_ptr<OVCFeature>& feature) {
  if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kRunning) return -1;
  const std::shared_ptr<OVCJoiner> keep = shared_from_this();
  const QVariantMap arg = StopJobArguments(feature);

  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStopping);
  if (m_OperationError != 0) {
    // A cancelled stop returns to running and keeps the current feature, so it can be tried again;
    // a failed job below does the same.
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
    // Does not wait for the joiner's own idle report. When that comes later, no feature is
    // current, so current is 0 there and "QV_Feature_Desktop", which is 1, does not match.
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
  // Reports of the states in between are ignored; StartFeature and StopFeature set those
  // themselves.
  if (FeatureStatusOf(state) != OVCFeatureStatus::kIdle) return;
  const int32_t current = m_CurrentFeature != nullptr ? m_CurrentFeature->FeatureID() : 0;
  // An idle report for a feature other than the current one leaves the status alone: with the
  // camera (2) current, the desktop's report (1) is dropped.
  if (OVCFeature::TranslateFeatureName(featureName) == current) {
    execSetScreenMirrorStoppedContextInGUIThread();
  }
}

QVariantMap OVCJoiner::StopJobArguments(const std::shared_ptr<OVCFeature>& feature) const {
  // The job can still be built when the server has gone; its requester is then an empty text.
  const std::shared_ptr<OVCServer> server = m_Server.lock();
  const QString requester = server != nullptr ? server->OwnJoinerID() : QString();
  QVariantMap arg;
  arg.insert(QStringLiteral("JobName"), QStringLiteral("OVC_CMD_StopFeature"));
  arg.insert(QStringLiteral("JoinerID"), m_JoinerID);
  arg.insert(QStringLiteral("Requester"), requester);
  arg.insert(QStringLiteral("FeatureID"),
             OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  return arg;
}

void OVCJoiner::RefuseLateStart(int32_t featureId) {
  EndLateStartRefusal();
  m_RefuseLateStart = true;
  m_RefusedFeatureId = featureId;
  // Numbers this refusal, so a timer callback of an earlier one does nothing: after refusal 2
  // replaced 1, the callback holding 1 sees 2 and returns.
  const uint64_t serial = ++m_RefusalSerial;
  // Held weakly, so the timer does not keep the joiner alive.
  std::weak_ptr<OVCJoiner> weak = weak_from_this();
  // The refusal lasts one more job limit, so 20 seconds give 20000.
  m_RefusalTimer = GuiThread::StartTimer(m_JobLimitSeconds * 1000, [weak, serial] {
    const std::shared_ptr<OVCJoiner> self = weak.lock();
    if (self == nullptr || !self->m_RefuseLateStart || self->m_RefusalSerial != serial) return;
    // This timer has fired, so its id is cleared first and EndLateStartRefusal does not cancel it.
    self->m_RefusalTimer = 0;
    self->EndLateStartRefusal();
    LOG(LS_INFO) << "OVCJoiner: a late start of the start given up is no longer refused";
  });
}

// May be called with no refusal in force. m_RefusedFeatureId keeps its old value, which is read
// only while m_RefuseLateStart is true.
void OVCJoiner::EndLateStartRefusal() {
  if (m_RefusalTimer != 0) GuiThread::CancelTimer(m_RefusalTimer);
  m_RefusalTimer = 0;
  m_RefuseLateStart = false;
}

void OVCJoiner::StopLateStart(int32_t featureId) {
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC.lock();
  if (pbc == nullptr) return;
  // Made only to carry the id into StopJobArguments; it never becomes the current feature.
  auto feature = std::make_shared<OVCFeature>(featureId);
  // Its answer is asked for (a receiver carries out a job it answers) and only
  // logged: nothing here waits for it.
  std::unique_ptr<QVJobApple> job = pbc->IssueJob2Peer(
      QStringLiteral("OVC_CMD_StopFeature"), StopJobArguments(feature), [](const QVariant& answer, QVariant&) {
        const int32_t code = PBCCommandAssistant::ResultOfAnswer(answer);
        if (code != 0) LOG(LS_WARNING) << "OVCJoiner: the stop of a late start answered " << code;
      });
  if (job == nullptr) LOG(LS_WARNING) << "OVCJoiner: the stop of a late start was not sent";
  // Kept as a member because this function returns before the answer comes; the job of an earlier
  // late stop is replaced.
  m_LateStopJob = std::move(job);
}

void OVCJoiner::execSetScreenMirroringContextInGUIThread(const QString& featureName) {
  const int32_t id = OVCFeature::TranslateFeatureName(featureName);
  // Only the feature given up is refused; another one the joiner starts is taken as incoming
  // below. The status stays idle throughout.
  if (m_CurrentFeature == nullptr && m_RefuseLateStart && id == m_RefusedFeatureId) {
    // The administrator was told that this start failed: the joiner's screen
    // must not go out behind that message.
    EndLateStartRefusal();
    LOG(LS_WARNING) << "OVCJoiner: " << featureName.toStdString()
                    << " started after its start was given up; the receiver is asked to stop it";
    StopLateStart(id);
    return;
  }
  if (m_CurrentFeature != nullptr) {
    // While one feature is current, a running report for another is ignored.
    if (m_CurrentFeature->FeatureID() != id) return;
    setFeatureStatus(OVCFeatureStatus::kRunning);
    return;
  }
  // No start from here is current, so the joiner began by itself. The slot is a local whose
  // address goes into the box; that works because Raise returns only after its handlers have run.
  FeatureSlot slot;
  m_FeatureIncomingEvent.Raise(
      QVariantList{QVariant::fromValue(this), id, QVariant::fromValue(NotificationInfo(&slot))});
  // Without a feature from a handler, a plain one with the reported id stands in, so later reports
  // have an id to match.
  m_CurrentFeature = slot.feature != nullptr ? slot.feature : std::make_shared<OVCFeature>(id);
  setFeatureStatus(OVCFeatureStatus::kRunning);
}

// Reached from a successful stop job and from the joiner's idle report; when the status is idle
// already, no event is raised.
void OVCJoiner::execSetScreenMirrorStoppedContextInGUIThread() {
  setFeatureStatus(OVCFeatureStatus::kIdle);
  m_CurrentFeature.reset();
}
