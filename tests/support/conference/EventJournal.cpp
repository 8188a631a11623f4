/*
 * Keeps one list of entries under a mutex, which is what makes the order across threads
 * meaningful. Writers append through Add, directly or from a watched controller's signal, and wake
 * the waiters. Readers get copies, so a test can walk a result while other threads go on adding.
 */
#include "support/conference/EventJournal.h"

#include "player/QVPlaybackController.h"

namespace qvtest {

void EventJournal::Add(const std::string& what, int value, const void* subject, const Map& info) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread id is that of the caller of Add, so an event must be added on the thread it
    // happened on.
    entries_.push_back(JournalEntry{what, value, subject, std::this_thread::get_id(), info});
  }
  changed_.notify_all();
}

std::vector<JournalEntry> EventJournal::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<JournalEntry> EventJournal::Of(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JournalEntry> out;
  for (const JournalEntry& entry : entries_) {
    if (entry.what == what) out.push_back(entry);
  }
  return out;
}

// The caller holds mutex_. A null subject matches entries of any subject.
int EventJournal::CountLocked(const std::string& what, int value, const void* subject) const {
  int count = 0;
  for (const JournalEntry& entry : entries_) {
    if (entry.what == what && entry.value == value &&
        (subject == nullptr || entry.subject == subject)) {
      ++count;
    }
  }
  return count;
}

int EventJournal::Count(const std::string& what, int value, const void* subject) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(what, value, subject);
}

bool EventJournal::WaitFor(const std::string& what, int value, int count, const void* subject,
                           int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Entries already there count too: with one match recorded, a count of 1 returns at once and 2
  // waits for one more.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return CountLocked(what, value, subject) >= count; });
}

void EventJournal::WatchStatus(QVPlaybackController* controller) {
  controller->SignalStatus.connect(
      [this, controller](void*, int state) { Add("SignalStatus", state, controller); });
}

void EventJournal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace qvtest
