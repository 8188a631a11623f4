/*
 * Filters player commands down to the halt of one feature and posts it as a message to the thread
 * that owns the feature.
 */
#include "features/FeatureHaltWatch.h"

#include "base/Thread.h"
#include "core/NotificationManager.h"
#include "player/QVPlayer.h"

FeatureHaltWatch::FeatureHaltWatch(talk_base::MessageHandler* handler, uint32_t messageId,
                                   uint32_t featureBit)
    : handler_(handler), message_id_(messageId), feature_bit_(featureBit) {}

FeatureHaltWatch::~FeatureHaltWatch() {
  if (listening_.load()) DefaultNotificationManager()->RemoveObserver(kNotificationCommand, this);
}

void FeatureHaltWatch::Arm(talk_base::Thread* owner) {
  // Stored before the observer is added, so the first notification already finds an owner. Arming
  // again only swaps the owner, because exchange lets just one call register.
  owner_.store(owner);
  if (!listening_.exchange(true)) DefaultNotificationManager()->AddObserver(kNotificationCommand, this);
}

void FeatureHaltWatch::OnNotification(const std::string& name, Map& info) {
  if (name != kNotificationCommand) return;
  auto command = info.find("CMD");
  if (command == info.end() || !command->second.IsInteger() ||
      command->second.ToInt32() != kPlayerCmd_HaltOwnStream) {
    return;
  }
  auto value = info.find("VALUE");
  // A halt carrying another feature's bit, or several bits at once, is ignored.
  if (value == info.end() || !value->second.IsInteger() || value->second.ToUInt32() != feature_bit_) return;
  if (talk_base::Thread* owner = owner_.load()) owner->Post(handler_, message_id_);
}
