// The LAN domain's subnet tracer (kind 1): one Start sweeps host numbers 1 to 254
// of every network the options list (networks whose third number is 59 first, one
// sweep per /24 stem) with TCP probes to the probe port, at most sweepWidth at
// once, each on a QVLanDirectProber thread. It reports 3 when a sweep began, 4 for
// each receiver that answered and 5 once when the sweep ended or was stopped.
//
// Threading: Init, Start, Stop, SetInterval and the destructor on the owner's
// thread. The sweep's state lives on the tracer's own thread; probers hand their
// results over to it, and SignalStatusReport is emitted there (receivers must not
// call Start, Stop or delete the tracer). Start waits (bounded) for that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SocketAbort.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPeerTracer.h"
#include "lan/QVLanDomainOptions.h"

class QVLanDomain;

// Probes one host at a time on a thread of its own and tells |done| (on that
// thread) the result: 1 when an answer filled the target record, else 0. A stop
// aborts the probe in flight (its connect, write or read ends at once), so a sweep
// that is stopped, or a program that ends, never waits out a host's time-outs.
class QVLanDirectProber {
 public:
  using DoneCallback = std::function<void(QVLanDirectProber*, int)>;
  QVLanDirectProber(QVLanDomain* domain, const QVLanDomainOptions& options, DoneCallback done);
  ~QVLanDirectProber();
  QVLanDirectProber(const QVLanDirectProber&) = delete;
  QVLanDirectProber& operator=(const QVLanDirectProber&) = delete;

  void Start();
  // Aborts the probe in flight and lets the thread end; returns at once. The
  // prober takes no further probe.
  void Cancel();
  // Cancel, then joins the thread.
  void Stop();
  void SetTimeout(int ms) { m_TimeoutMs = ms; }
  // Hands over the next host; read Target() only after |done| was called.
  void Probe(const BelongingsRecord& target);
  BelongingsRecord& Target() { return m_Target; }

 private:
  void Run();

  QVLanDomain* const m_pDomain;
  const QVLanDomainOptions m_Options;
  const DoneCallback m_Done;
  std::atomic<int> m_TimeoutMs{0};
  std::atomic<bool> m_Running{false};
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_HasJob = false;  // guarded by m_Mutex
  bool m_Quit = false;    // guarded by m_Mutex
  BelongingsRecord m_Target;
  // Installed on the prober's thread for its whole span: Cancel cuts its socket
  // waits short.
  SocketAbort m_Abort;
  std::thread m_Thread;
};

class QVLanPeerTracerDirectProbe : public QVPeerTracer {
 public:
  static constexpr unsigned kDefaultIntervalMs = 6000;
  enum State : int { kIdle = 1, kScanning = 2, kFinishing = 3 };

  QVLanPeerTracerDirectProbe(QVLanDomain* domain, const QVLanDomainOptions& options,
                             unsigned intervalMs = kDefaultIntervalMs);
  ~QVLanPeerTracerDirectProbe() override;

  // Starts the tracer's thread.
  bool Init() override;
  // True when a sweep runs afterwards (also when one already ran); false when no
  // network qualifies or the tracer's thread did not answer within the options'
  // sweepStartWaitMs (logged; the sweep still begins, and reports, once that
  // thread gets to it).
  bool Start() override;
  // Ends a running sweep, scanning or finishing (its probes in flight aborted);
  // returns at once (status 5 follows on the tracer's thread).
  void Stop() override;
  // The probe time-out of probes started afterwards.
  void SetInterval(unsigned ms) override { m_ProbeTimeoutMs = static_cast<int>(ms); }

  int GetState() const { return m_State.load(); }

 private:
  struct StartResult {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool result = false;
  };

  void Post(std::function<void()> work);
  void Run();
  bool ExecStartScan();
  void ExecStopScan();
  void ExecProberDone(QVLanDirectProber* prober, int result);
  void ExecCleanProbers();
  // Cancels every prober first, so their probes end together, then joins them.
  void StopProbers(const std::map<QVLanDirectProber*, QVLanDirectProber*>& probers);
  void DeleteProbers();
  void EndSweep();
  // The next address of the sweep, moving on to the next network when one is used
  // up (the own host number skipped); false when none is left.
  bool NextHost(std::string* address);
  void SelectNetwork(size_t index);
  void Launch(QVLanDirectProber* prober, const std::string& address);

  QVLanDomain* const m_pLanDomain;
  const QVLanDomainOptions m_Options;
  std::atomic<int> m_ProbeTimeoutMs;
  std::atomic<int> m_State{0};

  std::mutex m_QueueMutex;
  std::condition_variable m_QueueWake;
  std::deque<std::function<void()>> m_Queue;  // guarded by m_QueueMutex
  bool m_Quit = false;                        // guarded by m_QueueMutex
  std::thread m_Thread;

  // The tracer's thread only.
  std::map<QVLanDirectProber*, std::unique_ptr<QVLanDirectProber>> m_Probers;
  std::map<QVLanDirectProber*, QVLanDirectProber*> m_RunningProbers;
  std::vector<std::string> m_Stems;  // in sweep order
  std::vector<int> m_OwnNumbers;
  size_t m_NetworkIndex = 0;
  int m_Low = 1;
  int m_High = 255;
  bool m_TakeLow = true;
  // The current sweep's answered probes and the receivers among them.
  int m_HostsAsked = 0;
  int m_ReceiversFound = 0;
};
