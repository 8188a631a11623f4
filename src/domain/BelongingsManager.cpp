/*
 * Keeps the list of domains and funnels the reports of their tracers into one signal. Lists, flag
 * and connections change under lock_, but tracers are started, stopped and asked to probe only
 * after it is released, because a report arriving on a tracer's thread may need that lock in
 * OnStatusReport. Scan connections are dropped by the calls that end tracing, while a probe
 * connection is dropped by the sweep's own last report.
 */
#include "domain/BelongingsManager.h"

#include <algorithm>
#include <utility>

#include "base/Logging.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVPeerTracer.h"

BelongingsManager::BelongingsManager() = default;

BelongingsManager::~BelongingsManager() = default;

bool BelongingsManager::Init() { return true; }

void BelongingsManager::AddDomain(QVLiveDomain* domain) {
  if (!domain) return;
  QVPeerTracer* tracer = nullptr;
  {
    // Listing the domain and reading scanning_ under one lock leaves no gap for a concurrent
    // StartScanBelongings: either that call finds the domain in the list, or this one finds the
    // flag set.
    talk_base::CritScope scope(&lock_);
    if (std::find(domains_.begin(), domains_.end(), domain) != domains_.end()) return;
    domains_.push_back(domain);
    if (scanning_) tracer = ConnectTracer(domain, kQVTracerBroadcast, &scan_connections_);
  }
  if (tracer) tracer->Start();
}

void BelongingsManager::RemoveDomain(QVLiveDomain* domain) {
  bool was_scanning = false;
  {
    talk_base::CritScope scope(&lock_);
    auto it = std::find(domains_.begin(), domains_.end(), domain);
    if (it == domains_.end()) return;
    was_scanning = scanning_;
  }
  // The tracer is stopped while still connected, so reports it makes while stopping are still
  // re-emitted.
  if (was_scanning) {
    if (QVPeerTracer* tracer = domain->GetPeerTracer(kQVTracerBroadcast)) tracer->Stop();
  }
  talk_base::CritScope scope(&lock_);
  // The lock was free during Stop and the list may have changed, so the earlier iterator is not
  // reused; the domain is searched for again by value.
  Disconnect(domain, &scan_connections_);
  domains_.erase(std::remove(domains_.begin(), domains_.end(), domain), domains_.end());
}

void BelongingsManager::StartScanBelongings() {
  std::vector<QVPeerTracer*> tracers;
  {
    talk_base::CritScope scope(&lock_);
    if (scanning_) return;
    for (QVLiveDomain* domain : domains_) {
      // Domains without a broadcast tracer are skipped here but stay listed.
      if (QVPeerTracer* tracer = ConnectTracer(domain, kQVTracerBroadcast, &scan_connections_)) {
        tracers.push_back(tracer);
      }
    }
    // Set before any tracer starts, so a second call from another thread returns early instead of
    // starting them again.
    scanning_ = true;
  }
  for (QVPeerTracer* tracer : tracers) tracer->Start();
}

void BelongingsManager::StopScanBelongings() {
  std::vector<QVLiveDomain*> domains;
  std::map<QVLiveDomain*, talk_base::Connection> connections;
  {
    talk_base::CritScope scope(&lock_);
    if (!scanning_) return;
    domains = domains_;
    // Swapping empties the member map for the next scan and keeps the live connections in a local
    // one, so they can be cut after the tracers are stopped and without holding the lock.
    connections.swap(scan_connections_);
    scanning_ = false;
  }
  for (QVLiveDomain* domain : domains) {
    if (QVPeerTracer* tracer = domain->GetPeerTracer(kQVTracerBroadcast)) tracer->Stop();
  }
  for (auto& entry : connections) entry.second.disconnect();
}

bool BelongingsManager::IsScanning() const {
  talk_base::CritScope scope(&lock_);
  return scanning_;
}

bool BelongingsManager::ProbeBelonging(BelongingsRecord& record) {
  QVLiveDomain* domain = record.DomainHandle;
  // Said here, where it is known: the caller only sees a receiver that did not
  // answer (a typed address before its domain has logged in, say).
  if (!domain) {
    LOG(LS_WARNING) << "ProbeBelonging: no domain to probe " << record.m_Address
                    << " through (none has logged in yet); refused";
    return false;
  }
  {
    talk_base::CritScope scope(&lock_);
    // The handle is only compared with the listed pointers here; it is not dereferenced until the
    // list has confirmed it.
    if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
      LOG(LS_WARNING) << "ProbeBelonging: the domain of " << record.m_Address
                      << " is not logged in; refused";
      return false;
    }
  }
  QVPeerTracer* tracer = domain->GetPeerTracer(kQVTracerBroadcast);
  return tracer && tracer->DirectProbe(record);
}

bool BelongingsManager::StartProbeDomain(QVLiveDomain* domain) {
  if (!domain) return false;
  QVPeerTracer* tracer = nullptr;
  {
    talk_base::CritScope scope(&lock_);
    // The scanning flag plays no part: probe connections have their own map, so a sweep and a scan
    // of the same domain can run side by side.
    tracer = ConnectTracer(domain, kQVTracerDirectProbe, &probe_connections_);
  }
  if (!tracer) return false;
  LOG(LS_INFO) << "StartProbeDomain - SignalStatusReport connected";
  return tracer->Start();
}

void BelongingsManager::StopProbeDomain(QVLiveDomain* domain) {
  if (!domain) return;
  if (QVPeerTracer* tracer = domain->GetPeerTracer(kQVTracerDirectProbe)) tracer->Stop();
}

void BelongingsManager::OnStatusReport(QVLiveDomain* domain, int status,
                                       BelongingsRecord& record) {
  if (status == kQVTracerSweepEnded) {
    {
      // This scope closes before emit_lock_ is taken. Receivers run under emit_lock_ and may call
      // back into methods that take lock_, so holding lock_ while waiting for emit_lock_ could
      // deadlock.
      talk_base::CritScope scope(&lock_);
      Disconnect(domain, &probe_connections_);
    }
    LOG(LS_INFO) << "direct prober disconnects status report";
  }
  std::lock_guard<std::mutex> emitting(emit_lock_);
  SignalStatusReport(domain, status, record);
}

// Called with lock_ held, since it reads and changes the given map. Reusing a live connection is
// what keeps a repeated start from delivering each report twice.
QVPeerTracer* BelongingsManager::ConnectTracer(
    QVLiveDomain* domain, int kind, std::map<QVLiveDomain*, talk_base::Connection>* connections) {
  QVPeerTracer* tracer = domain->GetPeerTracer(kind);
  if (!tracer) return nullptr;
  auto it = connections->find(domain);
  // A connection whose tracer died reads as disconnected, so a new domain at a
  // reused address is connected afresh.
  if (it != connections->end() && it->second.connected()) return tracer;
  (*connections)[domain] =
      talk_base::Connect(tracer->SignalStatusReport, this, &BelongingsManager::OnStatusReport);
  return tracer;
}

// Also needs lock_ held by the caller. A domain without an entry is a normal case, for example one
// whose tracer was never connected.
void BelongingsManager::Disconnect(QVLiveDomain* domain,
                                   std::map<QVLiveDomain*, talk_base::Connection>* connections) {
  auto it = connections->find(domain);
  if (it == connections->end()) return;
  it->second.disconnect();
  connections->erase(it);
}
