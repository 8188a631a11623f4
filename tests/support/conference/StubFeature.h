// A feature that does nothing but count its live instances, for tests that only
// hold, hand over or delete features.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/QVPlayerFeature.h"

namespace qvtest {

class StubFeature : public QVPlayerFeature {
 public:
  explicit StubFeature(std::atomic<int>* live = nullptr) : live_(live) {
    if (live_ != nullptr) ++*live_;
  }
  ~StubFeature() override {
    if (live_ != nullptr) --*live_;
  }
  void OnMessage(talk_base::Message*) override {}
  bool Init(talk_base::Thread*, bool) override { return true; }
  bool Play() override { return true; }
  bool Start() override { return true; }
  void Stop() override {}
  uint32_t GetSupportedOptions() override { return 0; }
  uint32_t GetDefaultOptions() override { return 0; }
  uint16_t GetRequirement() override { return 0; }
  bool IsRunning() override { return true; }
  bool IsActive() override { return true; }
  void GetChannelTypes(uint32_t*) override {}
  void SetPeerChannelFlags(uint32_t) override {}
  void OnExitSignal(void*, int) override {}

 private:
  std::atomic<int>* const live_;
};

}  // namespace qvtest
