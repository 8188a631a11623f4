// Discovery of receivers: a tracer reports each receiver it finds, and the start
// and end of a direct-probe sweep, on SignalStatusReport.
//
// Ownership: the domain owns its tracers (one per kind) and deletes a tracer whose
// Init answers false.
//
// Threading: SignalStatusReport is emitted on the tracer's worker thread; receivers
// hand reports over to their own thread. Start, Stop, SetInterval and DirectProbe
// run on the caller's thread.
#pragma once

#include "base/Sigslot.h"

class BelongingsRecord;
class QVLiveDomain;

// Statuses carried by SignalStatusReport.
enum QVTracerStatus : int {
  // A receiver answered the broadcast scan; the record describes it.
  kQVTracerFound = 1,
  // A direct-probe sweep began; empty record.
  kQVTracerSweepBegan = 3,
  // A receiver answered a direct probe; the record describes it.
  kQVTracerProbeFound = 4,
  // The sweep ended or was stopped; empty record.
  kQVTracerSweepEnded = 5,
};

class QVPeerTracer : public sigslot::has_slots<> {
 public:
  // |domain|: the owning domain, which reporters pass as the reporter and write into
  // the records' DomainHandle; |intervalMs|: the period of the scan or sweep.
  explicit QVPeerTracer(QVLiveDomain* domain = nullptr, unsigned intervalMs = 0);
  virtual ~QVPeerTracer();
  QVPeerTracer(const QVPeerTracer&) = delete;
  QVPeerTracer& operator=(const QVPeerTracer&) = delete;

  // Whether the tracer can run.
  virtual bool Init() = 0;
  // Starts tracing (repeating every interval).
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void SetInterval(unsigned ms) = 0;
  // Asks one receiver directly; a tracer that gets an answer fills |target| with
  // it. Base: false.
  virtual bool DirectProbe(BelongingsRecord& target);

  QVLiveDomain* GetDomain() const { return m_Domain; }

  // (reporting domain, QVTracerStatus, record)
  sigslot::signal3<QVLiveDomain*, int, BelongingsRecord&> SignalStatusReport;

 protected:
  QVLiveDomain* m_Domain;
  unsigned m_Interval;
};
