// The GUI delegate a playback controller is given: forwards its calls, with the
// details converted into dictionaries, to the facade's delegate object.
//
// Detach: the facade object is let go under the adapter's lock; afterwards no call
// reaches it, and Detach returns once no call into it runs on another thread
// (bounded; a call on the detaching thread itself is not waited for). A detached
// adapter answers CanFeatureStart true and ignores reports.
//
// Ownership: the facade object is not owned. The adapter itself is kept by the
// playback-controller translator while its controller may still call it.
//
// Threading: the controller's calls on its threads; Detach from any thread.
#pragma once

#include <map>
#include <string>

#include "player/QVPBCGUIDelegate.h"
#include "services/HandlerGate.h"

class Map;
class QVPBCGUIDelegateApple;

class QVPBCGUIDelegateAppleWrapper : public QVPBCGUIDelegate {
 public:
  explicit QVPBCGUIDelegateAppleWrapper(QVPBCGUIDelegateApple* delegate);
  QVPBCGUIDelegateAppleWrapper(const QVPBCGUIDelegateAppleWrapper&) = delete;
  QVPBCGUIDelegateAppleWrapper& operator=(const QVPBCGUIDelegateAppleWrapper&) = delete;

  bool CanFeatureStart(const std::string& featureName) override;
  void OnFeatureStatusChanged(const std::string& featureName, void* feature, int state,
                              Map& info) override;
  void OnPBCStatusChanged(void* controller, int state, Map& info) override;

  bool Detach(int waitMs);
  QVPBCGUIDelegateApple* delegate() const { return m_Delegate; }

 private:
  QVPBCGUIDelegateApple* const m_Delegate;
  HandlerGate m_Gate;
};
