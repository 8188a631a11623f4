// Listens, for one owner-side feature, for the player command that halts this
// computer's own sending (kPlayerCmd_HaltOwnStream with the feature's bit) and
// posts the halt to the feature's owner thread, where its slots run. The halt
// itself is the feature's: the watch only carries the word across.
//
// Threading: Arm from any one thread at a time (the feature's start); the command
// comes on whichever thread posts it and only posts. Destruction waits (bounded, by
// the notification manager) for a call in flight on another thread, so the feature
// destroys its watch first, before its messages are purged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/Map.h"
#include "core/QVNotification.h"

namespace talk_base {
class MessageHandler;
class Thread;
}  // namespace talk_base

class FeatureHaltWatch : public QVNotification {
 public:
  // |handler| (the feature) gets message |messageId| on the armed thread for a halt
  // of |featureBit|.
  FeatureHaltWatch(talk_base::MessageHandler* handler, uint32_t messageId, uint32_t featureBit);
  ~FeatureHaltWatch() override;
  FeatureHaltWatch(const FeatureHaltWatch&) = delete;
  FeatureHaltWatch& operator=(const FeatureHaltWatch&) = delete;

  // Halts go to |owner| from now on; the first call begins the listening.
  void Arm(talk_base::Thread* owner);

  void OnNotification(const std::string& name, Map& info) override;

 private:
  talk_base::MessageHandler* const handler_;
  const uint32_t message_id_;
  const uint32_t feature_bit_;
  std::atomic<talk_base::Thread*> owner_{nullptr};
  std::atomic<bool> listening_{false};
};
