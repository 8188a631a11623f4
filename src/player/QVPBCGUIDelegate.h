// What a playback controller asks of the user interface. Implemented by the
// interface's bridge; a controller works with none set.
//
// Threading: a controller may call any of these on any of its threads (the
// connecting thread, its own thread, a service thread); implementations hand the
// calls over to their own thread.
#pragma once

#include <string>

class Map;

class QVPBCGUIDelegate {
 public:
  virtual ~QVPBCGUIDelegate() = default;

  // Whether the feature named |featureName| may start.
  virtual bool CanFeatureStart(const std::string& featureName) = 0;
  // (feature name, feature, QVFeatureState, details)
  virtual void OnFeatureStatusChanged(const std::string& featureName, void* feature, int state,
                                      Map& info) = 0;
  // (controller, state, details)
  virtual void OnPBCStatusChanged(void* controller, int state, Map& info) = 0;
};
