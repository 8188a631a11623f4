#include "conference/CSTransactionAlarm.h"

#include "base/Logging.h"

namespace {
std::atomic<uint64_t> g_NextAlarmSerial{1};
}  // namespace

CSTransactionAlarm::CSTransactionAlarm(int timeoutMs, std::string name)
    : m_Name(std::move(name)), m_TimeoutMs(timeoutMs), m_Serial(g_NextAlarmSerial.fetch_add(1)) {
  SetName("CSTransactionAlarm", this);
}

CSTransactionAlarm::~CSTransactionAlarm() { Stop(); }

bool CSTransactionAlarm::Start(talk_base::Runnable* runnable) {
  m_Armed.store(true);
  if (talk_base::Thread::Start(runnable)) return true;
  m_Armed.store(false);
  return false;
}

void CSTransactionAlarm::Stop() {
  m_Armed.store(false);
  m_WakeEvent.Set();
  if (IsOwnThread()) {
    // A thread cannot join itself; disarmed, it ends on its own.
    LOG(LS_ERROR) << "CSTransactionAlarm: Stop on the alarm's own thread only disarms it";
    return;
  }
  talk_base::Thread::Stop();
}

void CSTransactionAlarm::Run() {
  if (m_WakeEvent.Wait(m_TimeoutMs)) return;
  // Only the expiry that finds the alarm still armed fires, and only once.
  if (m_Armed.exchange(false)) SignalTimeout(this, m_Serial);
}
