/*
 * Turns each delegate call into one journal entry on the calling thread.
 */
#include "support/conference/RecordingGUIDelegate.h"

#include "core/QVObj.h"

namespace qvtest {

namespace {

Map FeatureInfo(const std::string& name) {
  Map info;
  info["Feature"] = QVObj(name);
  return info;
}

}  // namespace

bool RecordingGUIDelegate::CanFeatureStart(const std::string& featureName) {
  journal_->Add("CanFeatureStart", 0, nullptr, FeatureInfo(featureName));
  // Runs after the entry is made, so a test can wait for "CanFeatureStart" while the action still
  // blocks. The answer is read afterwards: set_allow(false) inside the action vetoes this same
  // start.
  if (can_start_action_) can_start_action_(featureName);
  return allow_.load();
}

void RecordingGUIDelegate::OnFeatureStatusChanged(const std::string& featureName, void* feature,
                                                  int state, Map&) {
  journal_->Add("OnFeatureStatusChanged", state, feature, FeatureInfo(featureName));
}

void RecordingGUIDelegate::OnPBCStatusChanged(void* controller, int state, Map& info) {
  journal_->Add("OnPBCStatusChanged", state, controller, info);
}

}  // namespace qvtest
