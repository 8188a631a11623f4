// A peer reception that hands over the streams a test gives it, and records how it
// was driven.
//
// Threading: Start, Stop and the readers are safe from any thread; Deliver emits
// SignalIncomingStream on the calling thread (the test plays the listener thread).
// Like a listener's one thread, one Deliver at a time: a signal must not be emitted
// from two threads at once. Concurrent arrivals come through two domains.
#pragma once

#include <mutex>
#include <string>

#include "domain/QVPeerReception.h"

namespace qvtest {

class FakeReception : public QVPeerReception {
 public:
  explicit FakeReception(QVLiveDomain* domain = nullptr);
  ~FakeReception() override;

  void SetStartResult(bool result);
  // Emits SignalIncomingStream(domain, stream). The stream stays the caller's, as
  // the real reception keeps its streams through the emit.
  void Deliver(QVStream* stream);

  bool IsListening() const;
  int StartCount() const;
  int StopCount() const;
  // Body of the last probe given to AnswerProbe.
  std::string LastProbe() const;
  int ProbeCount() const;

  // QVPeerReception
  bool Start() override;
  void Stop() override;
  // Records the probe and gives the base answer (no reply).
  void AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length, uint8_t** reply,
                   int* replyLength) override;

 private:
  mutable std::mutex mutex_;
  bool start_result_ = true;
  bool listening_ = false;
  int start_count_ = 0;
  int stop_count_ = 0;
  int probe_count_ = 0;
  std::string last_probe_;
};

}  // namespace qvtest
