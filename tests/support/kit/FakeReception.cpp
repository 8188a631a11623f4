/*
 * Stands in for a peer reception that never opens a port. A test sets the start result, pushes
 * streams in through Deliver, and reads back counts and the last probe. The driving calls and the
 * readers share one mutex, so they may run on different threads.
 */
#include "support/kit/FakeReception.h"

namespace qvtest {

FakeReception::FakeReception(QVLiveDomain* domain) : QVPeerReception(domain) {}

FakeReception::~FakeReception() = default;

void FakeReception::SetStartResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_result_ = result;
}

// Takes no lock, so a slot may call Stop or a reader on this object without deadlocking on the
// non-recursive mutex.
void FakeReception::Deliver(QVStream* stream) { SignalIncomingStream(m_Domain, stream); }

bool FakeReception::IsListening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listening_;
}

int FakeReception::StartCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_count_;
}

int FakeReception::StopCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_count_;
}

std::string FakeReception::LastProbe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_probe_;
}

int FakeReception::ProbeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probe_count_;
}

bool FakeReception::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++start_count_;
  // A failed start also clears the flag left by an earlier successful one.
  listening_ = start_result_;
  return start_result_;
}

void FakeReception::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stop_count_;
  listening_ = false;
}

void FakeReception::AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length,
                                uint8_t** reply, int* replyLength) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++probe_count_;
    // A null or empty probe still counts, but leaves LastProbe empty rather than showing the
    // previous body.
    if (body && length > 0) {
      last_probe_.assign(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
    } else {
      last_probe_.clear();
    }
  }
  QVPeerReception::AnswerProbe(header, body, length, reply, replyLength);
}

}  // namespace qvtest
