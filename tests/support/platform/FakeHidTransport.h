// A HidTransport of the test's making. Devices are listed for enumerate and open
// by their path; the test scripts open failures, the answers of feature-report
// reads and the results of input-report reads, and every feature report sent is
// recorded with the path of its interface.
//
// Reads: each readTimeout takes the next queued result at once (bytes, which may
// be fewer than asked for, a time-out 0 or an error -1). With none queued it
// blocks until the test queues one, calls ReleaseReads, or its ms bound passes
// (then 0), so a listener's cancel can be tested on a blocked read.
//
// Threading: every call is safe from any thread. Devices share the transport's
// state and may outlive it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HidTransport.h"

namespace qvtest {

class FakeHidTransport : public HidTransport {
 public:
  struct SentReport {
    std::string path;
    std::vector<uint8_t> bytes;
  };

  FakeHidTransport();

  // Setup.
  void AddDevice(uint16_t vid, uint16_t pid, HidDeviceInfo info);
  void RemoveAllDevices();
  // The next |count| opens fail (whatever the path).
  void FailNextOpens(int count);
  // Sends fail (-1) while set.
  void SetSendFails(bool fails);
  // Answers of the next feature-report reads, in order: the bytes copied over the
  // caller's buffer from its start (at most its size); an empty answer fails (-1).
  // With none queued a read fails.
  void QueueFeatureAnswer(std::vector<uint8_t> bytes);
  // Input-report read results, in order.
  void QueueRead(std::vector<uint8_t> bytes);
  void QueueReadTimeout();
  void QueueReadError();
  // Ends every read blocked now with 0.
  void ReleaseReads();

  // Inspection.
  std::vector<SentReport> sentReports();
  int openCount();   // successful opens
  int closeCount();  // devices closed (by close or destruction)
  int openDevices();  // open now
  int readCount();   // readTimeout calls begun
  // Waits (at most |timeoutMs|) until |count| reads have begun and one is blocked
  // in its wait, or more have begun; false when the bound passed.
  bool WaitForBlockedRead(int count, int timeoutMs);
  // Waits (at most |timeoutMs|) until at least |count| reads have begun.
  bool WaitForReads(int count, int timeoutMs);

  std::vector<HidDeviceInfo> enumerate(uint16_t vid, uint16_t pid) override;
  std::unique_ptr<HidDevice> open(const std::string& path) override;
  std::string lastError() const override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qvtest
