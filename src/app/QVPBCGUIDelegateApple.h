// What the facade's GUI delegate of a playback controller implements (the server
// object does). Every method is optional: the defaults let a feature start and
// ignore the status reports.
//
// Threading: called on the controller's threads, never the main thread as such;
// an implementation hands over to the main thread itself.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

class QVPBCGUIDelegateApple {
 public:
  virtual ~QVPBCGUIDelegateApple() = default;

  virtual bool CanFeatureStart(const QString& featureName) {
    (void)featureName;
    return true;
  }
  // (feature name, feature handle, state, details)
  virtual void OnFeatureStatusChanged(const QString& featureName, void* handle, uint32_t state,
                                      const QVariantMap& info) {
    (void)featureName;
    (void)handle;
    (void)state;
    (void)info;
  }
  // (controller handle, state, details)
  virtual void OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap& info) {
    (void)handle;
    (void)state;
    (void)info;
  }
};
