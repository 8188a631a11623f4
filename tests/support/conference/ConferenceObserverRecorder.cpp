/*
 * Keeps a mutex-guarded history of conference statuses that tests can read or wait on from another
 * thread. The host's callback appends to the history and wakes the waiters, which then recount the
 * entries that match. Queries hand out copies, so callers hold no lock afterwards.
 */
#include "support/conference/ConferenceObserverRecorder.h"

#include "conference/QVConferenceHost.h"
#include "core/QVObj.h"

namespace qvtest {

namespace {

// An id that is absent or not a string reads as empty.
std::string JoinerOf(const Map& info) {
  auto it = info.find("JoinerID");
  return it != info.end() && it->second.GetType() == OT_STR ? it->second.ToCString() : "";
}

}  // namespace

ConferenceObserverRecorder::ConferenceObserverRecorder() {
  QVConferenceHost::GetInstance()->AddObserver(this);
}

ConferenceObserverRecorder::~ConferenceObserverRecorder() {
  QVConferenceHost::GetInstance()->RemoveObserver(this);
}

void ConferenceObserverRecorder::OnConferenceStatusChanged(int status, Map& info) {
  // Runs without the mutex held, so the action may itself call Calls or StatusesOf. Since info is
  // passed by reference, the entry below records it as the action left it.
  if (action) action(status, info);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Heard{status, info, std::this_thread::get_id()});
  }
  changed_.notify_all();
}

std::vector<ConferenceObserverRecorder::Heard> ConferenceObserverRecorder::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<int> ConferenceObserverRecorder::StatusesOf(const std::string& joinerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> out;
  for (const Heard& heard : calls_) {
    if (JoinerOf(heard.info) == joinerId) out.push_back(heard.status);
  }
  return out;
}

int ConferenceObserverRecorder::CountLocked(int status, const std::string& joinerId) const {
  int count = 0;
  for (const Heard& heard : calls_) {
    if (heard.status == status && (joinerId.empty() || JoinerOf(heard.info) == joinerId)) ++count;
  }
  return count;
}

bool ConferenceObserverRecorder::WaitFor(int status, const std::string& joinerId, int count,
                                         int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count covers the whole history, so statuses heard before the call can satisfy it at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return CountLocked(status, joinerId) >= count; });
}

}  // namespace qvtest
