// The probe of a typed receiver address, run off the GUI thread: the window that
// asks keeps repainting and taking clicks (Exit above all) while a receiver that
// accepts the connection and never answers, or an absent one, runs the probe's
// waits out. One probe at a time.
//
// Start copies nothing the window owns: the record travels to the probe's thread
// and back. The answer comes back on the GUI thread through GuiThread::Post and
// reaches |done| only while this object lives and the probe was not abandoned;
// otherwise it is dropped there. Abandon forgets the running probe at once and
// cuts its socket waits short (SocketAbort: the receiver's connection is shut
// down), so its thread ends in moments instead of running the probe's waits out;
// a new probe may start meanwhile. The destructor abandons and joins the probes'
// threads, so that nothing a probe uses (the facade and the system behind it) goes
// while it runs: a window's owner destroys this before it lets the system go.
//
// Threading: Start, Abandon, Running and the destructor on the GUI thread; the
// facade's ProbeBelonging on the probe's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class BelongingsRecordApple;
class ReceiverFacade;
class SocketAbort;

namespace qvui {

class AddressProbe {
 public:
  // |found|: the receiver answered, and |record| holds what it said.
  using Done = std::function<void(bool found, std::unique_ptr<BelongingsRecordApple> record)>;

  explicit AddressProbe(std::shared_ptr<ReceiverFacade> facade);
  ~AddressProbe();
  AddressProbe(const AddressProbe&) = delete;
  AddressProbe& operator=(const AddressProbe&) = delete;

  // Probes |record| (address, port and domain set); false, and nothing done, while
  // a probe runs or without a record.
  bool Start(std::unique_ptr<BelongingsRecordApple> record, Done done);
  // True from Start until |done| runs or the probe is abandoned.
  bool Running() const { return m_Running; }
  // Drops the running probe's answer; nothing when none runs.
  void Abandon();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Joins the threads of earlier probes that have ended; with |all|, waits for the
  // others too (bounded by their probes' waits).
  void JoinEnded(bool all);

  const std::shared_ptr<ReceiverFacade> m_Facade;
  // What a posted answer checks on the GUI thread: this object is alive and the
  // probe is the current one (the number of the probe; 0: none).
  std::shared_ptr<uint64_t> m_Current;
  uint64_t m_Started = 0;
  bool m_Running = false;
  std::shared_ptr<SocketAbort> m_RunningAbort;  // the running probe's; null when none runs
  std::vector<Worker> m_Workers;
};

}  // namespace qvui
