/*
 * Builds whole-length transfers and deadline arithmetic on top of the timed reads and writes that
 * subclasses supply. ReadAll and WriteAll loop over those calls, add up partial counts and stop on
 * success, failure, a hold or too many idle rounds. The default time-out set here feeds both the
 * (0, 0) waits and DeadlineFor.
 */
#include "support/kit/KitStream.h"

#include <chrono>
#include <utility>

#include "base/Logging.h"

namespace qvtest {

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

KitStream::~KitStream() {
  // The callback must not use the stream: its subclass part is already destroyed.
  if (on_destroyed_) on_destroyed_();
}

void KitStream::SetOnDestroyed(std::function<void()> on_destroyed) {
  on_destroyed_ = std::move(on_destroyed);
}

void KitStream::SetTimeout(int value) {
  QVStream::SetTimeout(value);
  // Seconds become milliseconds: 5 gives 5000, while 0 or a negative value gives 10000.
  SetDefaultTimeoutMs(value > 0 ? static_cast<int64_t>(value) * 1000 : kDefaultTimeoutMs);
}

StreamResult KitStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  return WriteWithTimeout(data, data_len, written, error, 0, 0);
}

StreamResult KitStream::ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                int tries, int seconds, int microseconds) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  int stalled = 0;
  StreamResult result = SR_SUCCESS;
  // A zero length skips the loop and returns SR_SUCCESS with a count of 0.
  while (total < length) {
    size_t got = 0;
    int err = 0;
    result = ReadWithTimeout(bytes + total, length - total, &got, &err, seconds, microseconds);
    total += got;
    if (result == SR_SUCCESS) break;
    if (result != SR_BLOCK || IsHeld()) {
      if (error) *error = err;
      break;
    }
    // Progress clears the idle count. With tries 3, two idle attempts, then some bytes, then two
    // more idle ones still do not fail the read.
    if (got > 0) {
      stalled = 0;
      continue;
    }
    if (tries <= 0) {
      if (error) *error = err;
      break;
    }
    if (++stalled >= tries) {
      LOG(LS_WARNING) << "ReadAll: over " << tries << " attempts without data";
      if (error) *error = kQVStreamErrorOverBudget;
      result = SR_ERROR;
      break;
    }
  }
  // The count is stored on failure too, so the caller learns how much of the buffer is filled.
  if (read) *read = total;
  return result;
}

StreamResult KitStream::WriteAll(const void* data, size_t length, size_t* written,
                                 int* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t total = 0;
  int stalled = 0;
  StreamResult result = SR_SUCCESS;
  while (total < length) {
    size_t put = 0;
    int err = 0;
    result = WriteWithTimeout(bytes + total, length - total, &put, &err, 0, 0);
    total += put;
    if (result == SR_SUCCESS) break;
    if (result != SR_BLOCK || IsHeld()) {
      if (error) *error = err;
      break;
    }
    // Only consecutive idle rounds add up. At the default 10000 ms, a peer that stops reading
    // holds the call for up to about 30 seconds.
    stalled = put > 0 ? 0 : stalled + 1;
    if (stalled >= kWriteAllStalledRounds) {
      if (error) *error = err;
      break;
    }
  }
  if (written) *written = total;
  return result;
}

int64_t KitStream::DeadlineFor(int seconds, int microseconds) const {
  const int64_t wait = TimeoutToMillis(seconds, microseconds, DefaultTimeoutMs());
  // A negative wait means no limit and stays -1; otherwise a wait of 200 at time 5000 gives 5200.
  return wait < 0 ? -1 : NowMs() + wait;
}

int64_t KitStream::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qvtest
