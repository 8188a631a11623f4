// Records the reports of a SignalStatusReport (a tracer's or the belongings
// manager's), copying each record, and lets a test wait for a number of them.
//
// Threading: reports may arrive on any thread; the readers are safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/Sigslot.h"
#include "domain/BelongingsRecord.h"

class QVLiveDomain;

namespace qvtest {

class StatusReportRecorder : public sigslot::has_slots<> {
 public:
  struct Report {
    QVLiveDomain* domain;
    int status;
    BelongingsRecord record;
  };

  // Connects to |signal| for the recorder's lifetime.
  void Listen(sigslot::signal3<QVLiveDomain*, int, BelongingsRecord&>& signal) {
    talk_base::Connect(signal, this, &StatusReportRecorder::OnReport);
  }

  void OnReport(QVLiveDomain* domain, int status, BelongingsRecord& record) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(Report{domain, status, record});
    }
    arrived_.notify_all();
  }

  std::vector<Report> Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  // True once at least |count| reports arrived, false after |timeout_ms|.
  bool WaitForCount(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return reports_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Report> reports_;
};

}  // namespace qvtest
