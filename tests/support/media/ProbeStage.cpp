/*
 * Each input appends a record under mutex_ and notifies after unlocking, which wakes the waits
 * that test the record counts. The frame-done token goes out with mutex_ released, so its receiver
 * can use the probe's queries. A second mutex puts the emissions of different threads in sequence.
 */
#include "support/media/ProbeStage.h"

#include <chrono>

#include "media/VSPacketType.h"

namespace qvtest {

void ProbeStage::OnDataReady(int type, void* packet) {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Packet record{type, packet, -1};
    if (has_layout_ && packet != nullptr) {
      PictureView view = layout_;
      view.data = static_cast<const uint8_t*>(packet);
      record.frameNumber = ReadFrameNumber(view, area_, area_.y + area_.height / 2);
    }
    packets_.push_back(record);
    // The choice is made under the lock but carried out after it, once the packet is recorded.
    // Only frames kept back count as held, and a later switch to automatic release does not give
    // those back.
    if (auto_release_) {
      release = true;
    } else {
      ++held_;
    }
  }
  changed_.notify_all();
  if (release) EmitFrameDone();
}

void ProbeStage::OnControlReady(int type, void* data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Token record{type, data != nullptr, 0};
    if (data != nullptr) {
      int* token = static_cast<int*>(data);
      // Recorded before the answer overwrites it: with answer -1, a token of 3 is recorded as 3
      // and the sender finds -1. Data of any type is taken to be an int.
      record.value = *token;
      if (token_answer_ != 0) *token = token_answer_;
    }
    tokens_.push_back(record);
  }
  changed_.notify_all();
}

void ProbeStage::OnVideoConfig(tVideoConfig* config) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (config != nullptr) configs_.push_back(*config);
  }
  changed_.notify_all();
}

void ProbeStage::OnStageEvent(VSPipelineStage* stage, int code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({stage, code});
  }
  changed_.notify_all();
}

void ProbeStage::Watch(VSPipelineStage* stage) {
  stage->SignalEvent.connect(sigc::mem_fun(*this, &ProbeStage::OnStageEvent));
}

void ProbeStage::SetAutoRelease(bool atOnce) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_release_ = atOnce;
}

int ProbeStage::HeldFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool ProbeStage::ReleaseFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ == 0) return false;
    // Lowered under the lock before the emission, so two threads cannot give back the same frame.
    --held_;
  }
  EmitFrameDone();
  return true;
}

void ProbeStage::EmitFrameDone() {
  // Not recursive: a receiver must not cause another emission from this probe on the same thread,
  // for example by delivering a packet while automatic release is on.
  std::lock_guard<std::mutex> lock(emit_mutex_);
  SignalControl.emit(kVSControlFrameToken, nullptr);
}

void ProbeStage::SetTokenAnswer(int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_answer_ = value;
}

// Applies to packets that arrive afterwards; existing records keep their frame number.
void ProbeStage::SetFrameLayout(int width, int height, int bytesPerRow, PatternRect area) {
  std::lock_guard<std::mutex> lock(mutex_);
  has_layout_ = true;
  layout_ = PictureView{nullptr, width, height, bytesPerRow, 4};
  area_ = area;
}

std::vector<ProbeStage::Packet> ProbeStage::Packets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

std::vector<ProbeStage::Token> ProbeStage::Tokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_;
}

std::vector<tVideoConfig> ProbeStage::Configs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return configs_;
}

std::vector<ProbeStage::Event> ProbeStage::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool ProbeStage::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  // |done| runs with mutex_ held, so it must read the fields directly; calling Packets() or
  // another query from it would lock the mutex twice.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool ProbeStage::WaitForPackets(size_t count, int timeoutMs) {
  return WaitFor([&] { return packets_.size() >= count; }, timeoutMs);
}

bool ProbeStage::WaitForTokens(size_t count, int timeoutMs) {
  return WaitFor([&] { return tokens_.size() >= count; }, timeoutMs);
}

bool ProbeStage::WaitForEvents(size_t count, int timeoutMs) {
  return WaitFor([&] { return events_.size() >= count; }, timeoutMs);
}

}  // namespace qvtest
