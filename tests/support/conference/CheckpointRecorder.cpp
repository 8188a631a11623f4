/*
 * Subscribes to the checkpoint notification for the object's whole lifetime and turns each one
 * received into a single integer entry in the journal.
 */
#include "support/conference/CheckpointRecorder.h"

#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "player/QVPlayerCheckPoints.h"

namespace qvtest {

CheckpointRecorder::CheckpointRecorder(EventJournal* journal) : journal_(journal) {
  DefaultNotificationManager()->AddObserver(kNotificationCheckPoints, this);
}

CheckpointRecorder::~CheckpointRecorder() {
  DefaultNotificationManager()->RemoveObserver(kNotificationCheckPoints, this);
}

void CheckpointRecorder::OnNotification(const std::string&, Map& info) {
  auto it = info.find("CHECKPOINT");
  // A missing or non-integer value is written as -1, so the notification still leaves an entry.
  const int value = it != info.end() && it->second.IsInteger() ? it->second.ToInt32() : -1;
  journal_->Add("CHECKPOINT", value);
}

}  // namespace qvtest
