// A GUI delegate for conference controllers that writes every call into an
// EventJournal ("CanFeatureStart" value 0, "OnFeatureStatusChanged" and
// "OnPBCStatusChanged" with the state; the feature's name under "Feature"; the
// controller or feature as subject) and answers CanFeatureStart as told (veto).
//
// Threading: calls from any thread; set_allow from the test thread.
#pragma once

#include <atomic>
#include <string>

#include "player/QVPBCGUIDelegate.h"
#include "support/conference/EventJournal.h"

namespace qvtest {

class RecordingGUIDelegate : public QVPBCGUIDelegate {
 public:
  explicit RecordingGUIDelegate(EventJournal* journal) : journal_(journal) {}

  void set_allow(bool allow) { allow_.store(allow); }

  bool CanFeatureStart(const std::string& featureName) override;
  void OnFeatureStatusChanged(const std::string& featureName, void* feature, int state,
                              Map& info) override;
  void OnPBCStatusChanged(void* controller, int state, Map& info) override;

 private:
  EventJournal* const journal_;
  std::atomic<bool> allow_{true};
};

}  // namespace qvtest
