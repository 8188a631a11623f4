/*
 * Wires an optional filter to the encoder through three stored connections and keeps a bounded,
 * mutex-guarded queue of copied row-pitch notices. HoldBackConfig fills the queue at the back and
 * TakeHeldBackConfig empties it from the front, so a caller that loops until false gets the
 * notices oldest first.
 */
#include "media/VSVideoEncoder.h"

#include "base/Logging.h"
#include "media/VSPFilter.h"

VSVideoEncoder::VSVideoEncoder() { SetName("VSVideoEncoder", this); }

VSVideoEncoder::~VSVideoEncoder() = default;

void VSVideoEncoder::SetFilter(VSPFilter* filter) {
  filter_data_.disconnect();
  filter_control_.disconnect();
  filter_config_.disconnect();
  m_pFilter = filter;
  if (filter == nullptr) return;
  filter_data_ = filter->ConnectData(this);
  filter_control_ = filter->ConnectControl(this);
  filter_config_ = SignalVideoConfig.connect(sigc::mem_fun(*filter, &VSPFilter::OnVideoConfig));
}

void VSVideoEncoder::HoldBackConfig(const tVideoConfig& config) {
  std::lock_guard<std::mutex> lock(held_back_mutex_);
  // Checked before the push, so the size never exceeds the limit: with 16 waiting, one goes and
  // the new one makes 16 again.
  if (held_back_.size() >= kMaxHeldBackConfigs) {
    if (!held_back_overflow_logged_) {
      held_back_overflow_logged_ = true;
      LOG(LS_WARNING) << "HoldBackConfig: more than " << kMaxHeldBackConfigs
                      << " row-pitch notices wait for a frame; dropping the oldest";
    }
    held_back_.pop_front();
  }
  held_back_.push_back(config);
}

bool VSVideoEncoder::TakeHeldBackConfig(tVideoConfig* config) {
  std::lock_guard<std::mutex> lock(held_back_mutex_);
  if (held_back_.empty()) return false;
  *config = held_back_.front();
  held_back_.pop_front();
  return true;
}

size_t VSVideoEncoder::HeldBackConfigCount() {
  std::lock_guard<std::mutex> lock(held_back_mutex_);
  return held_back_.size();
}
