// Writes each "Notification_CheckPoints" into an EventJournal as "CHECKPOINT" with
// its value (on the posting thread), while it lives.
#pragma once

#include <string>

#include "core/QVNotification.h"
#include "support/conference/EventJournal.h"

namespace qvtest {

class CheckpointRecorder : public QVNotification {
 public:
  explicit CheckpointRecorder(EventJournal* journal);
  ~CheckpointRecorder() override;
  CheckpointRecorder(const CheckpointRecorder&) = delete;
  CheckpointRecorder& operator=(const CheckpointRecorder&) = delete;

  void OnNotification(const std::string& name, Map& info) override;

 private:
  EventJournal* const journal_;
};

}  // namespace qvtest
