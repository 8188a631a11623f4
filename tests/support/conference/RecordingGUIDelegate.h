// A GUI delegate for conference controllers that writes every call into an
// EventJournal ("CanFeatureStart" value 0, "OnFeatureStatusChanged" and
// "OnPBCStatusChanged" with the state; the feature's name under "Feature"; the
// controller or feature as subject) and answers CanFeatureStart as told (veto).
// An action set with on_can_start runs inside CanFeatureStart, before it answers
// (for a test that acts while a start is between its checks).
//
// Threading: calls from any thread; set_allow and on_can_start from the test
// thread, on_can_start before the controller's start can ask.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "player/QVPBCGUIDelegate.h"
#include "support/conference/EventJournal.h"

namespace qvtest {

class RecordingGUIDelegate : public QVPBCGUIDelegate {
 public:
  explicit RecordingGUIDelegate(EventJournal* journal) : journal_(journal) {}

  void set_allow(bool allow) { allow_.store(allow); }
  void on_can_start(std::function<void(const std::string& featureName)> action) {
    can_start_action_ = std::move(action);
  }

  bool CanFeatureStart(const std::string& featureName) override;
  void OnFeatureStatusChanged(const std::string& featureName, void* feature, int state,
                              Map& info) override;
  void OnPBCStatusChanged(void* controller, int state, Map& info) override;

 private:
  EventJournal* const journal_;
  std::atomic<bool> allow_{true};
  std::function<void(const std::string&)> can_start_action_;  // set before use
};

}  // namespace qvtest
