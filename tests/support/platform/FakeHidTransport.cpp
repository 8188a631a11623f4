/*
 * Plays HID devices from scripted results and records what is sent to them. The transport and the
 * devices it opens share one State, so result queues, counters and the send log are common to all
 * of them: a queued answer goes to whichever device reads first. A single mutex guards that state,
 * and a single condition variable wakes both blocked reads and test threads waiting for reads to
 * begin. Tests normally queue results, let the code under test read, and then inspect the
 * counters.
 */
#include "support/platform/FakeHidTransport.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace qvtest {

struct FakeHidTransport::State {
  struct Device {
    uint16_t vid;
    uint16_t pid;
    HidDeviceInfo info;
  };
  // One queued read: bytes (result = their count), or a bare result 0 / -1.
  struct ReadResult {
    int result;
    std::vector<uint8_t> bytes;
  };

  std::mutex mutex;
  // Serves waiters with different conditions, so it is signalled with notify_all: notify_one could
  // wake a thread whose condition is still false and leave the right one asleep.
  std::condition_variable changed;
  std::vector<Device> devices;               // guarded by mutex
  int failOpens = 0;                         // guarded by mutex
  bool sendFails = false;                    // guarded by mutex
  std::deque<std::vector<uint8_t>> answers;  // guarded by mutex
  std::deque<ReadResult> reads;              // guarded by mutex
  // Raised by ReleaseReads. A blocked read ends when the value differs from the one it saw on
  // entry.
  uint64_t releaseGeneration = 0;            // guarded by mutex
  std::vector<SentReport> sent;              // guarded by mutex
  int opens = 0;                             // guarded by mutex
  int closes = 0;                            // guarded by mutex
  int readCalls = 0;                         // guarded by mutex
  int blockedReads = 0;                      // guarded by mutex
  std::string lastError;                     // guarded by mutex
};

namespace {

// One open handle. It co-owns the State, and its destructor closes it, so each handle adds exactly
// one to closes.
class FakeHidDevice final : public HidDevice {
 public:
  FakeHidDevice(std::shared_ptr<FakeHidTransport::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  ~FakeHidDevice() override { close(); }

  int sendFeatureReport(std::span<const uint8_t> data) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A refused send is not added to the log, so sentReports holds successful sends only.
    if (closed_ || data.empty()) return Fail("device is closed or buffer empty");
    if (state_->sendFails) return Fail("send failed");
    state_->sent.push_back({path_, std::vector<uint8_t>(data.begin(), data.end())});
    state_->changed.notify_all();
    return static_cast<int>(data.size());
  }

  int getFeatureReport(std::span<uint8_t> buf) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Checked before the queue is touched, so a read on a closed device uses up no answer.
    if (closed_ || buf.empty()) return Fail("device is closed or buffer empty");
    if (state_->answers.empty()) return Fail("no feature report");
    std::vector<uint8_t> answer = std::move(state_->answers.front());
    state_->answers.pop_front();
    if (answer.empty()) return Fail("feature report read failed");
    // Cuts the answer to the buffer. Since it is already off the queue, the excess is lost: 64
    // bytes read into 8 return 8, and the other 56 are gone.
    const size_t n = std::min(answer.size(), buf.size());
    std::copy_n(answer.begin(), n, buf.begin());
    return static_cast<int>(n);
  }

  // Returns the byte count, 0 for a time-out or release, or -1 for an error. Calls refused for a
  // closed device or an empty buffer are not counted in readCalls.
  int readTimeout(std::span<uint8_t> buf, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (closed_ || buf.empty()) return Fail("device is closed or buffer empty");
    ++state_->readCalls;
    state_->changed.notify_all();
    if (state_->reads.empty()) {
      // Comparing with the value at entry means a release ends only reads already waiting. If a
      // read sees 3 and ReleaseReads makes it 4, that read returns 0; the next one sees 4 and
      // blocks normally.
      const uint64_t generation = state_->releaseGeneration;
      ++state_->blockedReads;
      state_->changed.notify_all();
      // A negative bound counts as 0. The mutex is free during the wait, so other threads can
      // queue results or release the read.
      state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
        return !state_->reads.empty() || state_->releaseGeneration != generation;
      });
      --state_->blockedReads;
      // The bound passed or the read was released. If a result was queued as well, the queue is
      // not empty and the result is delivered instead.
      if (state_->reads.empty()) return 0;
    }
    FakeHidTransport::State::ReadResult next = std::move(state_->reads.front());
    state_->reads.pop_front();
    if (next.result < 0) return Fail("read failed");
    if (next.result == 0) return 0;
    const size_t n = std::min(next.bytes.size(), buf.size());
    std::copy_n(next.bytes.begin(), n, buf.begin());
    return static_cast<int>(n);
  }

  // Counts once however often it is called. It does not end a read already blocked on this device,
  // whose wait looks only at the queue and the release generation.
  void close() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (closed_) return;
    closed_ = true;
    ++state_->closes;
    state_->changed.notify_all();
  }

  std::string lastError() const override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return lastError_;
  }

 private:
  // Call with the state's mutex held.
  int Fail(const char* text) {
    lastError_ = text;
    return -1;
  }

  const std::shared_ptr<FakeHidTransport::State> state_;
  const std::string path_;
  bool closed_ = false;     // guarded by state_->mutex
  std::string lastError_;   // guarded by state_->mutex
};

}  // namespace

FakeHidTransport::FakeHidTransport() : state_(std::make_shared<State>()) {}

void FakeHidTransport::AddDevice(uint16_t vid, uint16_t pid, HidDeviceInfo info) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices.push_back({vid, pid, std::move(info)});
}

// Affects later enumerate and open calls only; devices already open keep working.
void FakeHidTransport::RemoveAllDevices() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices.clear();
}

void FakeHidTransport::FailNextOpens(int count) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failOpens = count;
}

void FakeHidTransport::SetSendFails(bool fails) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sendFails = fails;
}

void FakeHidTransport::QueueFeatureAnswer(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->answers.push_back(std::move(bytes));
}

// Empty bytes give a result of 0, which the reader cannot tell from QueueReadTimeout.
void FakeHidTransport::QueueRead(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Taken before the move below, which may leave bytes empty.
  const int count = static_cast<int>(bytes.size());
  state_->reads.push_back({count, std::move(bytes)});
  state_->changed.notify_all();
}

void FakeHidTransport::QueueReadTimeout() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reads.push_back({0, {}});
  state_->changed.notify_all();
}

void FakeHidTransport::QueueReadError() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reads.push_back({-1, {}});
  state_->changed.notify_all();
}

// Does nothing for reads that begin later, so call it once the read is known to be blocked, for
// example after WaitForBlockedRead.
void FakeHidTransport::ReleaseReads() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->releaseGeneration;
  state_->changed.notify_all();
}

std::vector<FakeHidTransport::SentReport> FakeHidTransport::sentReports() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->sent;
}

int FakeHidTransport::openCount() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->opens;
}

int FakeHidTransport::closeCount() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->closes;
}

int FakeHidTransport::openDevices() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Works because a successful open raises opens once and each handle raises closes once.
  return state_->opens - state_->closes;
}

int FakeHidTransport::readCount() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->readCalls;
}

// With count 2 it returns when the second read is waiting, or as soon as a third has begun. The
// second case keeps the test from hanging until the bound if read 2 ended before this thread
// looked.
bool FakeHidTransport::WaitForBlockedRead(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return (state_->readCalls == count && state_->blockedReads > 0) || state_->readCalls > count;
  });
}

bool FakeHidTransport::WaitForReads(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state_->readCalls >= count; });
}

// Both ids must match exactly; 0 is not a wildcard here.
std::vector<HidDeviceInfo> FakeHidTransport::enumerate(uint16_t vid, uint16_t pid) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<HidDeviceInfo> result;
  for (const State::Device& device : state_->devices) {
    if (device.vid == vid && device.pid == pid) result.push_back(device.info);
  }
  return result;
}

std::unique_ptr<HidDevice> FakeHidTransport::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Scripted failures are used up before the path is looked at, so opening an unlisted path also
  // consumes one.
  if (state_->failOpens > 0) {
    --state_->failOpens;
    state_->lastError = "unable to open " + path;
    return nullptr;
  }
  const bool listed = std::any_of(state_->devices.begin(), state_->devices.end(),
                                  [&](const State::Device& device) { return device.info.path == path; });
  if (!listed) {
    state_->lastError = "unable to open " + path + ": no such device";
    return nullptr;
  }
  // Counted here, not in the device's constructor, which runs while this lock is held and must not
  // take it.
  ++state_->opens;
  state_->changed.notify_all();
  return std::make_unique<FakeHidDevice>(state_, path);
}

// Set by failed opens only, and kept after a later success. Errors of an open device are in its
// own lastError.
std::string FakeHidTransport::lastError() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lastError;
}

}  // namespace qvtest
