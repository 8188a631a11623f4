/*
 * Sweeps the host numbers of each local network by probing several hosts at a time. The tracer has
 * one thread that runs queued work, and each prober has a thread of its own for the blocking
 * probe. A prober's result is posted back to the tracer's thread, where ExecProberDone reports it
 * and gives the same prober the next host, until none is left and EndSweep cleans up. Host range,
 * counters and prober maps are worked on by that thread alone and need no lock; m_State is atomic
 * because Start and Stop read it from outside.
 */
#include "lan/QVLanPeerTracerDirectProbe.h"

#include <algorithm>
#include <chrono>

#include "base/BasicNetworkManager.h"
#include "base/Logging.h"
#include "base/Network.h"
#include "base/SocketAddress.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerTracer.h"

QVLanDirectProber::QVLanDirectProber(QVLanDomain* domain, const QVLanDomainOptions& options,
                                     DoneCallback done)
    : m_pDomain(domain), m_Options(options), m_Done(std::move(done)) {}

QVLanDirectProber::~QVLanDirectProber() { Stop(); }

void QVLanDirectProber::Start() {
  if (m_Thread.joinable()) return;
  m_Running = true;
  m_Thread = std::thread([this] { Run(); });
}

// Asks the thread to end without waiting for it. The flag stops a probe between its steps, and
// Abort is there for one blocked in a socket call. m_Quit is set under the mutex so that Run
// cannot miss the wake-up between testing its condition and falling asleep. Nothing here clears
// m_Quit again, so a cancelled prober takes no further job.
void QVLanDirectProber::Cancel() {
  m_Running = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Quit = true;
  }
  m_Abort.Abort();
  m_Wake.notify_all();
}

// Joins the prober's thread, so it must not be called from that thread, which includes the done
// callback.
void QVLanDirectProber::Stop() {
  Cancel();
  if (m_Thread.joinable()) m_Thread.join();
}

// There is one slot and no queue: a second call would overwrite the first target, so a prober gets
// a new host only after its last result.
void QVLanDirectProber::Probe(const BelongingsRecord& target) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Target = target;
    m_HasJob = true;
  }
  m_Wake.notify_all();
}

void QVLanDirectProber::Run() {
  const SocketAbort::Scope abortable(&m_Abort);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Wake.wait(lock, [this] { return m_HasJob || m_Quit; });
      // Tested before the job is taken, so a host handed over just before Cancel is not probed any
      // more.
      if (m_Quit) return;
      m_HasJob = false;
    }
    // m_Target is the tracer's again only after m_Done: it hands the next host
    // over after this result.
    const int result = LanProbeReceiver(m_pDomain, m_Options, m_Target,
                                        static_cast<unsigned>(m_Options.sweepConnectMs),
                                        m_TimeoutMs.load(), &m_Running, "execDirectProbe: ",
                                        talk_base::LS_VERBOSE)
                           ? 1
                           : 0;
    // Also called for a probe that Cancel cut short. It runs on the prober's thread, so it should
    // only pass the result on.
    m_Done(this, result);
  }
}

// The interval serves as the time limit of a single probe's writes and reads, not as a pause
// between sweeps.
QVLanPeerTracerDirectProbe::QVLanPeerTracerDirectProbe(QVLanDomain* domain,
                                                       const QVLanDomainOptions& options,
                                                       unsigned intervalMs)
    : QVPeerTracer(domain, intervalMs),
      m_pLanDomain(domain),
      m_Options(options),
      m_ProbeTimeoutMs(static_cast<int>(intervalMs)) {}

// Work still queued is not run. Run deletes the probers on its way out, so the join also waits for
// their threads.
QVLanPeerTracerDirectProbe::~QVLanPeerTracerDirectProbe() {
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Quit = true;
  }
  m_QueueWake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

bool QVLanPeerTracerDirectProbe::Init() {
  if (m_Thread.joinable()) return true;
  m_State = kIdle;
  m_Thread = std::thread([this] { Run(); });
  return true;
}

// Work that comes after m_Quit is dropped without notice, which lets probers finish late while the
// tracer is being destroyed.
void QVLanPeerTracerDirectProbe::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Quit) return;
    m_Queue.push_back(std::move(work));
  }
  m_QueueWake.notify_all();
}

void QVLanPeerTracerDirectProbe::Run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(m_QueueMutex);
      m_QueueWake.wait(lock, [this] { return m_Quit || !m_Queue.empty(); });
      if (m_Quit) break;
      work = std::move(m_Queue.front());
      m_Queue.pop_front();
    }
    // Run without the lock, since the work itself may call Post, as ExecStopScan does.
    work();
  }
  // Probers post nothing once m_Quit is set, so stopping them here cannot wait on
  // this thread.
  DeleteProbers();
  m_State = kIdle;
}

// Waits until the tracer's thread has run ExecStartScan, so it must not be called on that thread,
// for example by a receiver of the sweep's end: the posted work could not run and the wait would
// time out.
bool QVLanPeerTracerDirectProbe::Start() {
  if (!m_Thread.joinable()) return false;
  if (m_State.load() != kIdle) return true;
  // Shared with the tracer's thread: a sweep that begins after the wait ended
  // still has its result to write.
  auto result = std::make_shared<StartResult>();
  Post([this, result] {
    const bool started = ExecStartScan();
    std::lock_guard<std::mutex> lock(result->mutex);
    result->result = started;
    result->finished = true;
    result->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(result->mutex);
  // The predicate also covers work that finished before the wait began. After a timeout the work
  // stays queued, so false here does not mean that no sweep will follow.
  if (!result->done.wait_for(lock, std::chrono::milliseconds(m_Options.sweepStartWaitMs),
                             [&result] { return result->finished; })) {
    LOG(LS_WARNING) << "QVLanPeerTracerDirectProbe::Start: the tracer's thread did not answer";
    return false;
  }
  return result->result;
}

// Returns before the sweep has ended; the end is announced by the kQVTracerSweepEnded report.
void QVLanPeerTracerDirectProbe::Stop() {
  // A finishing sweep still waits for its last probes: they are ended too.
  const int state = m_State.load();
  if (state != kScanning && state != kFinishing) return;
  LOG(LS_INFO) << "QVLanPeerTracerDirectProbe - StopScan";
  Post([this] { ExecStopScan(); });
}

void QVLanPeerTracerDirectProbe::SelectNetwork(size_t index) {
  m_NetworkIndex = index;
  m_Low = 1;
  // One past the highest host number, because NextHost lowers it before use: the range is 1 to
  // 254.
  m_High = 255;
}

// Takes numbers from both ends in turn: 1, 254, 2, 253 and so on to 127, 128, when both bounds are
// 128 and the next network is selected. These are 254 numbers, an even count, so each network
// begins at its low end again.
bool QVLanPeerTracerDirectProbe::NextHost(std::string* address) {
  while (m_NetworkIndex < m_Stems.size()) {
    if (m_Low >= m_High) {
      SelectNetwork(m_NetworkIndex + 1);
      continue;
    }
    const int number = m_TakeLow ? m_Low++ : --m_High;
    m_TakeLow = !m_TakeLow;
    // The own host number is passed over; the prober takes the next one.
    if (number == m_OwnNumbers[m_NetworkIndex]) continue;
    *address = m_Stems[m_NetworkIndex] + std::to_string(number);
    return true;
  }
  return false;
}

void QVLanPeerTracerDirectProbe::Launch(QVLanDirectProber* prober, const std::string& address) {
  BelongingsRecord target;
  target.m_Address = address;
  // Without a configured probe port, the other hosts are assumed to listen on the same reception
  // port as this one.
  target.m_Port =
      m_Options.sweepProbePort > 0 ? m_Options.sweepProbePort : m_pLanDomain->GetReceptionPort();
  prober->SetTimeout(m_ProbeTimeoutMs.load());
  // Marks a result as outstanding. ExecProberDone ignores probers not listed here, and the sweep
  // ends when the map is empty.
  m_RunningProbers[prober] = prober;
  prober->Probe(target);
}

bool QVLanPeerTracerDirectProbe::ExecStartScan() {
  // Two Start calls may both have seen kIdle and queued this; the second finds the sweep running
  // and counts as started.
  if (m_State.load() != kIdle) return true;
  talk_base::BasicNetworkManager host;
  talk_base::BasicNetworkManager* manager =
      m_Options.networks != nullptr ? m_Options.networks : &host;
  std::vector<talk_base::Network> networks;
  if (!manager->GetNetworks(&networks) || networks.empty()) {
    LOG(LS_WARNING) << "Machine has no networks; Peer Tracer won't start tracing peer";
    return false;
  }
  m_Stems.clear();
  m_OwnNumbers.clear();
  for (const talk_base::Network& network : networks) {
    LOG(LS_INFO) << "Net[" << network.ToString() << "]";
    if (network.netmask == 0) continue;
    const std::string prefix = talk_base::SocketAddress::IPToString(network.ip & network.netmask);
    // Keeps everything through the last dot, so a prefix a.b.c.0 gives "a.b.c." and a host number
    // can be appended directly.
    const std::string stem = prefix.substr(0, prefix.rfind('.') + 1);
    // Two adapters on the same network give the same stem, which is swept once.
    if (std::find(m_Stems.begin(), m_Stems.end(), stem) != m_Stems.end()) continue;
    const int own = static_cast<int>(network.ip & 0xFF);
    // Stems ending in ".59." go to the front and are swept first. Both lists are changed at the
    // same position, because NextHost uses one index for the two.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".59.") == 0) {
      m_Stems.insert(m_Stems.begin(), stem);
      m_OwnNumbers.insert(m_OwnNumbers.begin(), own);
    } else {
      m_Stems.push_back(stem);
      m_OwnNumbers.push_back(own);
    }
  }
  if (m_Stems.empty()) {
    LOG(LS_WARNING) << "QVLanPeerTracerDirectProbe::execStartScan, m_Networks == null";
    return false;
  }
  SelectNetwork(0);
  m_TakeLow = true;
  m_HostsAsked = 0;
  m_ReceiversFound = 0;
  m_State = kScanning;
  const int width = std::max(1, m_Options.sweepWidth);
  std::string address;
  // The width is tested first: calling NextHost with no prober left to create would use up a host
  // that is then never asked.
  while (static_cast<int>(m_Probers.size()) < width && NextHost(&address)) {
    // The callback runs on the prober's thread and does nothing but post, so the sweep's state
    // stays with the tracer's thread.
    auto prober = std::make_unique<QVLanDirectProber>(
        m_pLanDomain, m_Options, [this](QVLanDirectProber* p, int result) {
          Post([this, p, result] { ExecProberDone(p, result); });
        });
    QVLanDirectProber* raw = prober.get();
    m_Probers[raw] = std::move(prober);
    raw->Start();
    Launch(raw, address);
  }
  BelongingsRecord empty;
  SignalStatusReport(m_Domain, kQVTracerSweepBegan, empty);
  if (m_RunningProbers.empty()) EndSweep();
  return true;
}

void QVLanPeerTracerDirectProbe::ExecProberDone(QVLanDirectProber* prober, int result) {
  // A prober of a sweep already cleaned up.
  if (m_RunningProbers.erase(prober) == 0) return;
  ++m_HostsAsked;
  if (result == 1) {
    ++m_ReceiversFound;
    // The prober is idle until the next Launch, so its target can be changed here without its
    // lock.
    BelongingsRecord& record = prober->Target();
    record.m_bValid = true;
    record.DomainHandle = m_Domain;
    record.m_DiscoveringState = 1;
    SignalStatusReport(m_Domain, kQVTracerProbeFound, record);
  }
  if (m_State.load() == kScanning) {
    std::string address;
    if (NextHost(&address)) {
      Launch(prober, address);
      return;
    }
    // No host is left, but other probers may still be at work. Whichever result empties the map
    // ends the sweep.
    m_State = kFinishing;
  }
  if (m_State.load() == kFinishing && m_RunningProbers.empty()) {
    LOG(LS_INFO) << "All prober done!!! Start to clean all probers";
    EndSweep();
  }
}

void QVLanPeerTracerDirectProbe::ExecStopScan() {
  // Tested again, as the sweep may have ended between Stop's check and this work's turn.
  const int state = m_State.load();
  if (state != kScanning && state != kFinishing) return;
  // Set before the probers are stopped, so that their results, handled later, start no further
  // host.
  m_State = kFinishing;
  StopProbers(m_RunningProbers);
  LOG(LS_INFO) << "StopScan success";
  // The probers have been joined, so the results they posted are already in the queue and are
  // handled before this clean-up.
  Post([this] { ExecCleanProbers(); });
}

void QVLanPeerTracerDirectProbe::ExecCleanProbers() {
  LOG(LS_INFO) << "execCleanProbers";
  // A stopped prober whose probe had ended before Stop posted no result: the last
  // result (if any) already cleaned up otherwise.
  if (m_State.load() == kFinishing && !m_RunningProbers.empty()) EndSweep();
}

void QVLanPeerTracerDirectProbe::StopProbers(
    const std::map<QVLanDirectProber*, QVLanDirectProber*>& probers) {
  // All are cancelled before the first join, so their waits overlap; stopping one after the other
  // would add them up.
  for (const auto& entry : probers) entry.second->Cancel();
  for (const auto& entry : probers) {
    LOG(LS_VERBOSE) << "Prober stop. thread obj:" << static_cast<const void*>(entry.first);
    entry.second->Stop();
  }
}

void QVLanPeerTracerDirectProbe::DeleteProbers() {
  std::map<QVLanDirectProber*, QVLanDirectProber*> all;
  // Takes all probers, not just the running ones: those that found no further host still have a
  // thread waiting for work.
  for (auto& entry : m_Probers) all[entry.first] = entry.second.get();
  StopProbers(all);
  m_Probers.clear();
  m_RunningProbers.clear();
}

void QVLanPeerTracerDirectProbe::EndSweep() {
  // One line per sweep; the hosts that did not answer are logged verbose only.
  LOG(LS_INFO) << "Subnet sweep ended: " << m_HostsAsked << " hosts asked, " << m_ReceiversFound
               << " receivers found";
  // Probers are gone and the state is idle before the report goes out, so its receivers see a
  // tracer that has finished.
  DeleteProbers();
  m_State = kIdle;
  BelongingsRecord empty;
  SignalStatusReport(m_Domain, kQVTracerSweepEnded, empty);
}
