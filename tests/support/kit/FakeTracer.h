// A peer tracer that reports only when the test tells it to, and records how it was
// driven (Init, Start, Stop, SetInterval, DirectProbe).
//
// Threading: the driving calls and the readers of the record are safe from any
// thread; Report emits on the calling thread (ReportOnNewThread on a fresh thread
// that it joins, as a tracer's worker thread would).
#pragma once

#include <mutex>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/QVPeerTracer.h"

namespace qvtest {

class FakeTracer : public QVPeerTracer {
 public:
  explicit FakeTracer(QVLiveDomain* domain = nullptr, unsigned intervalMs = 3000);
  ~FakeTracer() override;

  // Results of the driving calls (all true by default).
  void SetInitResult(bool result);
  void SetStartResult(bool result);
  void SetProbeResult(bool result);

  // Emits SignalStatusReport(domain, status, record) with the record's DomainHandle
  // set to the tracer's domain, as real reporters do.
  void Report(int status, const BelongingsRecord& record = BelongingsRecord());
  void ReportOnNewThread(int status, const BelongingsRecord& record = BelongingsRecord());

  bool IsRunning() const;
  int StartCount() const;
  int StopCount() const;
  int InitCount() const;
  unsigned Interval() const;
  // Every record given to DirectProbe, in order.
  std::vector<BelongingsRecord> Probes() const;

  // QVPeerTracer
  bool Init() override;
  bool Start() override;
  void Stop() override;
  void SetInterval(unsigned ms) override;
  bool DirectProbe(BelongingsRecord& target) override;

 private:
  mutable std::mutex mutex_;
  bool init_result_ = true;
  bool start_result_ = true;
  bool probe_result_ = true;
  bool running_ = false;
  int init_count_ = 0;
  int start_count_ = 0;
  int stop_count_ = 0;
  std::vector<BelongingsRecord> probes_;
};

}  // namespace qvtest
