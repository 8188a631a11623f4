/*
 * Stands in for a peer tracer that does no tracing of its own. The setters fix what Init, Start
 * and DirectProbe answer, those calls record that they ran, and status reports go out only through
 * Report or ReportOnNewThread. One mutex guards the results, counters, interval and probe list,
 * but is not held while a signal is emitted.
 */
#include "support/kit/FakeTracer.h"

#include <thread>

namespace qvtest {

FakeTracer::FakeTracer(QVLiveDomain* domain, unsigned intervalMs)
    : QVPeerTracer(domain, intervalMs) {}

FakeTracer::~FakeTracer() = default;

void FakeTracer::SetInitResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  init_result_ = result;
}

void FakeTracer::SetStartResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_result_ = result;
}

void FakeTracer::SetProbeResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  probe_result_ = result;
}

void FakeTracer::Report(int status, const BelongingsRecord& record) {
  // Works on a copy because the caller's record is const and may be the shared default argument.
  // No lock is held here, so a slot can call Stop or read the counters.
  BelongingsRecord copy(record);
  copy.DomainHandle = m_Domain;
  SignalStatusReport(m_Domain, status, copy);
}

void FakeTracer::ReportOnNewThread(int status, const BelongingsRecord& record) {
  // Capturing by reference is sound because join keeps this frame, and so the arguments, alive
  // until the report is done.
  std::thread worker([&] { Report(status, record); });
  worker.join();
}

bool FakeTracer::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

int FakeTracer::StartCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_count_;
}

int FakeTracer::StopCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_count_;
}

int FakeTracer::InitCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_count_;
}

unsigned FakeTracer::Interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_Interval;
}

std::vector<BelongingsRecord> FakeTracer::Probes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_;
}

bool FakeTracer::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++init_count_;
  return init_result_;
}

bool FakeTracer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++start_count_;
  // Follows the configured result, so a failed Start after a good one leaves IsRunning false.
  running_ = start_result_;
  return start_result_;
}

void FakeTracer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stop_count_;
  running_ = false;
}

void FakeTracer::SetInterval(unsigned ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  m_Interval = ms;
}

bool FakeTracer::DirectProbe(BelongingsRecord& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores a copy as the record was at the call; the caller's record is left unchanged.
  probes_.push_back(target);
  return probe_result_;
}

}  // namespace qvtest
