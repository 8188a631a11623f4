// The facade's object for one feature of this client (desktop mirroring or camera):
// its id, the server object that runs it, and hooks the server calls around its
// start, restart and stop. Features are shared (std::shared_ptr): the shell keeps
// the screen-mirror object for its whole run and the server holds the current one.
//
// A feature slot (the third element of a FeatureIncomingEvent) is a NotificationInfo
// boxing a FeatureSlot*: a handler may put a feature of its own into it.
//
// Threading: the main thread.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class OVCServer;

class OVCFeature : public std::enable_shared_from_this<OVCFeature> {
 public:
  static constexpr int32_t kDesktop = 1;
  static constexpr int32_t kCamera = 2;

  explicit OVCFeature(int32_t featureId);
  virtual ~OVCFeature();
  OVCFeature(const OVCFeature&) = delete;
  OVCFeature& operator=(const OVCFeature&) = delete;

  // 0, 1 and 2 answer themselves; anything else 0.
  static uint32_t TranslateFeatureID(int32_t featureId);
  // "QV_Feature_Desktop" 1, "QV_Feature_Cam" 2, anything else 0.
  static int32_t TranslateFeatureName(const QString& name);
  // The arguments of the "KZ_CMD_Transfer" job that starts |feature| (may be null)
  // on |nextName|'s computer, |options| added over them.
  static QVariantMap TransferJobArgs(const QString& nextName,
                                     const std::shared_ptr<OVCFeature>& feature,
                                     const QVariantMap& options);

  int32_t FeatureID() const { return m_FeatureID; }
  // The server that runs the feature; not owned (the server clears it when done).
  OVCServer* oVCServer() const { return m_oVCServer; }
  void setOVCServer(OVCServer* server) { m_oVCServer = server; }

  // Before the start job is issued.
  virtual void OnFeatureStart() {}
  // The feature runs.
  virtual void OnFeatureDidStart() {}
  // Before the stream mode or the video size changes.
  virtual void OnFeatureRestart() {}
  virtual void OnFeatureDidRestart() {}
  // Before the stop job is issued. Base: what leaves this computer stops now
  // (OVCServer::HaltOwnStream), whatever the receiver answers; an override calls it.
  virtual void OnFeatureStop();
  // The feature has stopped.
  virtual void OnFeatureDidStop() {}

 protected:
  const int32_t m_FeatureID;

 private:
  OVCServer* m_oVCServer = nullptr;
};

// What a feature slot's box points to: a handler of FeatureIncomingEvent fills it.
struct FeatureSlot {
  std::shared_ptr<OVCFeature> feature;
};

// A FeatureIncomingEvent's argument (the server's, a joiner's, and the joiners'
// that the server relays): [sender, feature id, feature slot]. |slot| is null
// when the box holds none.
struct OVCFeatureIncoming {
  QVariant sender;
  int32_t featureId = 0;
  FeatureSlot* slot = nullptr;
};
// Absent unless |argument| is such a list with a whole-number id and a box.
std::optional<OVCFeatureIncoming> DecodeFeatureIncoming(const QVariant& argument);

Q_DECLARE_METATYPE(std::shared_ptr<OVCFeature>)
