// The player's hub of discovery: keeps the logged-in domains, starts and stops
// their tracers, and re-emits every status report of every tracer it listens to on
// its own SignalStatusReport, so that the user interface connects once.
//
// Scanning is one flag for all domains: a domain added while scanning is traced at
// once, a domain removed while scanning is stopped first. A direct-probe sweep
// (tracer kind 1) is connected by StartProbeDomain and disconnected by its own final
// report (status 5), independently of scanning.
//
// Ownership: owns neither domains nor tracers; a domain is removed before it dies.
// The manager outlives every tracer it has listened to: a tracer's thread is still
// inside the manager's emission and slots just after the report that disconnects
// it (the sweep's last), so only ending that thread orders its end before the
// manager's.
//
// Threading: the calls run on the caller's thread (the player's exec thread for
// AddDomain and RemoveDomain, the user interface's thread for scans and probes).
// OnStatusReport runs on the reporting tracer's thread and re-emits there, so the
// receivers of SignalStatusReport hand reports over to their own thread. Tracers of
// several domains and kinds report on threads of their own at the same time: the
// re-emissions are serialised (one report at a time, under the emission lock), so
// a receiver must not stop or wait for another tracer from inside a report. A lock
// guards the manager's own tables; it is not held while a tracer is called or a
// report is re-emitted.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"

class BelongingsRecord;
class QVLiveDomain;
class QVPeerTracer;

class BelongingsManager : public sigslot::has_slots<> {
 public:
  BelongingsManager();
  ~BelongingsManager();
  BelongingsManager(const BelongingsManager&) = delete;
  BelongingsManager& operator=(const BelongingsManager&) = delete;

  // Always true.
  bool Init();
  // Appends the domain (once); while scanning, also connects to its kind-0 tracer
  // and starts it.
  void AddDomain(QVLiveDomain* domain);
  // For a listed domain: while scanning, stops its kind-0 tracer and disconnects
  // from it; then drops it. Unlisted domains are ignored.
  void RemoveDomain(QVLiveDomain* domain);
  // Connects to and starts the kind-0 tracer of every listed domain, then sets
  // scanning. While already scanning it does nothing, so no report is re-emitted
  // twice.
  void StartScanBelongings();
  // Only while scanning: stops and disconnects every kind-0 tracer, clears scanning.
  void StopScanBelongings();
  bool IsScanning() const;
  // Asks the kind-0 tracer of the record's DomainHandle to probe the record; false
  // when that domain is not listed or has no such tracer, else the probe's answer
  // (a probe that answers fills |record| with what the receiver said). A record
  // without a domain, or with one not listed, is refused with a logged warning.
  bool ProbeBelonging(BelongingsRecord& record);
  // Connects to the domain's kind-1 tracer (once) and starts it; the tracer's
  // Start answers (false when the domain has no such tracer).
  bool StartProbeDomain(QVLiveDomain* domain);
  // Stops the domain's kind-1 tracer; the connection stays until the tracer's
  // report 5.
  void StopProbeDomain(QVLiveDomain* domain);

  // The slot connected to the tracers: a status-5 report disconnects the reporting
  // domain's direct-probe tracer; every report, 5 included, is then re-emitted
  // unchanged.
  void OnStatusReport(QVLiveDomain* domain, int status, BelongingsRecord& record);

  // (reporting domain, QVTracerStatus, record)
  sigslot::signal3<QVLiveDomain*, int, BelongingsRecord&> SignalStatusReport;

 private:
  // Connects to the domain's tracer of |kind| unless |connections| has one for the
  // domain; returns the tracer (null when the domain has none).
  QVPeerTracer* ConnectTracer(QVLiveDomain* domain, int kind,
                              std::map<QVLiveDomain*, talk_base::Connection>* connections);
  void Disconnect(QVLiveDomain* domain,
                  std::map<QVLiveDomain*, talk_base::Connection>* connections);

  // Held while a report is re-emitted; the tables' lock is never taken inside it
  // by the manager itself.
  std::mutex emit_lock_;
  mutable talk_base::CriticalSection lock_;
  std::vector<QVLiveDomain*> domains_;
  bool scanning_ = false;
  // Connections to kind-0 (scan) and kind-1 (probe) tracers, by domain.
  std::map<QVLiveDomain*, talk_base::Connection> scan_connections_;
  std::map<QVLiveDomain*, talk_base::Connection> probe_connections_;
};
