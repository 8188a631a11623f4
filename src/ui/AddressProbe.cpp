/*
 * Runs each blocking probe on a thread of its own and brings the answer back through the GUI
 * thread's queue. Start numbers the probe, and a posted answer counts only while the shared cell
 * still holds that number. Threads stay in a list until a later Start or the destructor joins
 * them.
 */
#include "ui/AddressProbe.h"

#include <pthread.h>

#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/ReceiverFacade.h"
#include "base/Logging.h"
#include "core/SocketAbort.h"

namespace qvui {

AddressProbe::AddressProbe(std::shared_ptr<ReceiverFacade> facade)
    : m_Facade(std::move(facade)), m_Current(std::make_shared<uint64_t>(0)) {}

AddressProbe::~AddressProbe() {
  Abandon();
  // Answers still queued can no longer lock their weak pointer, so they return before touching
  // this object.
  m_Current.reset();
  // Every earlier probe was abandoned (and so cut short) already.
  JoinEnded(/*all=*/true);
}

bool AddressProbe::Start(std::unique_ptr<BelongingsRecordApple> record, Done done) {
  if (m_Running || record == nullptr || m_Facade == nullptr) return false;
  JoinEnded(/*all=*/false);
  m_Running = true;
  *m_Current = ++m_Started;
  // Numbers begin at 1, leaving 0 for none: if probe 1 is abandoned and probe 2 started, the cell
  // holds 2 and the late answer of 1 is dropped.
  const uint64_t number = m_Started;
  std::weak_ptr<uint64_t> current = m_Current;
  std::shared_ptr<BelongingsRecordApple> probed(std::move(record));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto abort = std::make_shared<SocketAbort>();
  m_RunningAbort = abort;
  std::thread thread([this, facade = m_Facade, probed, current, number, ended, abort,
                      done = std::move(done)]() mutable {
    pthread_setname_np(pthread_self(), "AddressProbe");
    bool found = false;
    {
      const SocketAbort::Scope abandonable(abort.get());
      found = facade->ProbeBelonging(probed.get());
    }
    // Only the GUI thread looks at |current| and at this object.
    GuiThread::Post([this, current, number, found, probed, done = std::move(done)] {
      const std::shared_ptr<uint64_t> alive = current.lock();
      if (alive == nullptr || *alive != number) return;
      *alive = 0;
      // Cleared before the callback runs, so that it can itself start the next probe.
      m_Running = false;
      m_RunningAbort.reset();
      done(found, probed->copyWithZone());
    });
    ended->store(true);
  });
  m_Workers.push_back(Worker{std::move(thread), std::move(ended)});
  return true;
}

void AddressProbe::Abandon() {
  if (!m_Running) return;
  LOG(LS_INFO) << "AddressProbe: the probe in progress is abandoned";
  m_Running = false;
  if (m_Current != nullptr) *m_Current = 0;
  if (m_RunningAbort != nullptr) m_RunningAbort->Abort();
  m_RunningAbort.reset();
}

void AddressProbe::JoinEnded(bool all) {
  for (auto it = m_Workers.begin(); it != m_Workers.end();) {
    if (all || it->ended->load()) {
      // Erasing a std::thread that is still joinable would terminate the program, so the join
      // comes first.
      it->thread.join();
      it = m_Workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qvui
