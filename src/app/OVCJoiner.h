// One other member of a conference while this client is its administrator. The
// server makes one per joiner id the receiver reports and keeps it in its joiner
// list; the admin panel starts and stops the joiner's feature through the server and
// follows its FeatureStatusChanged ([joiner, old, new], only on a change). The
// receiver's presenter updates, relayed by the server, keep the status in step.
//
// Its jobs go through the current login's controller with a command assistant of
// its own. When the server lets the joiner go (removal, giving up the role,
// logout) it ends the joiner's waits: a call waiting then ends with -10 and touches
// nothing of the server.
//
// A start this side gave up (its job not answered within its bound) may still be
// carried out by the receiver: that late start of the feature, reported while the
// joiner has none, is not shown; the receiver is asked to stop it instead. This
// covers one such start, and only until one job bound after the give-up or the
// joiner's next start.
//
// Ownership: shared; the server's list and a caller in a wait each hold one. The
// controller translator and the server are weak references.
//
// Threading: the main thread.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "app/OVCEvent.h"
#include "app/OVCFeature.h"
#include "app/OVCStatus.h"
#include "app/PBCCommandAssistant.h"

class OVCServer;
class QVJobApple;
class QVPBCAppleTranslator;

class OVCJoiner : public std::enable_shared_from_this<OVCJoiner> {
 public:
  OVCJoiner(const QString& joinerId, std::weak_ptr<QVPBCAppleTranslator> pbc,
            std::weak_ptr<OVCServer> server, int32_t jobLimitSeconds,
            const PBCCommandAssistant::Options& assistant);
  ~OVCJoiner();
  OVCJoiner(const OVCJoiner&) = delete;
  OVCJoiner& operator=(const OVCJoiner&) = delete;

  const QString& JoinerID() const { return m_JoinerID; }
  int32_t FeatureStatus() const { return m_FeatureStatus; }
  void setFeatureStatus(OVCFeatureStatus status) { setFeatureStatus(static_cast<int32_t>(status)); }
  // The number as the windows see it, any value.
  void setFeatureStatus(int32_t value);
  const std::shared_ptr<OVCFeature>& CurrentFeature() const { return m_CurrentFeature; }
  void setCurrentFeature(std::shared_ptr<OVCFeature> feature) {
    m_CurrentFeature = std::move(feature);
  }
  OVCEvent& FeatureStatusChanged() { return m_FeatureStatusChanged; }
  OVCEvent& FeatureIncomingEvent() { return m_FeatureIncomingEvent; }

  // 0 accepted, -1 not idle, else the job's code or the veto.
  int32_t StartFeature(const std::shared_ptr<OVCFeature>& feature);
  int32_t StartFeature(const std::shared_ptr<OVCFeature>& feature, const QVariantMap& options);
  // 0 stopped, -1 not running, else the job's code or the veto.
  int32_t StopFeature(const std::shared_ptr<OVCFeature>& feature);
  // A presenter update: 2 playing, 5 stopped; other states are ignored.
  void OnFeatureStatusChanged(const QString& featureName, int32_t state);
  void CancelOperation(int32_t code) { m_OperationError = code; }
  // Ends the joiner's waits with -10 (the server lets it go).
  void CancelWait() { m_CommandAssistant.CancelWait(); }

 private:
  void execSetScreenMirroringContextInGUIThread(const QString& featureName);
  void execSetScreenMirrorStoppedContextInGUIThread();
  QVariantMap StopJobArguments(const std::shared_ptr<OVCFeature>& feature) const;
  void RefuseLateStart(int32_t featureId);
  void EndLateStartRefusal();
  // Asks the receiver to stop the joiner's feature |featureId| without waiting.
  void StopLateStart(int32_t featureId);

  std::shared_ptr<OVCFeature> m_CurrentFeature;
  int32_t m_FeatureStatus = 5;
  const QString m_JoinerID;
  const std::weak_ptr<QVPBCAppleTranslator> m_CSPBC;
  OVCEvent m_FeatureIncomingEvent;
  OVCEvent m_FeatureStatusChanged;
  const std::weak_ptr<OVCServer> m_Server;
  const int32_t m_JobLimitSeconds;
  PBCCommandAssistant m_CommandAssistant;
  int32_t m_OperationError = 0;
  bool m_RefuseLateStart = false;
  int32_t m_RefusedFeatureId = 0;  // the given-up job's "FeatureID"
  uint64_t m_RefusalTimer = 0;
  uint64_t m_RefusalSerial = 0;
  std::unique_ptr<QVJobApple> m_LateStopJob;  // kept until the next one or the joiner's end
};

Q_DECLARE_METATYPE(OVCJoiner*)
Q_DECLARE_METATYPE(std::shared_ptr<OVCJoiner>)
