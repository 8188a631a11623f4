#include "services/QVDataExchange.h"

#include <algorithm>
#include <atomic>

#include "services/QVExchangeObserver.h"

namespace {

// The last data exchange id drawn; 0 before the first.
std::atomic<unsigned> g_LastExchangeId{0};

unsigned DrawExchangeId() {
  unsigned last = g_LastExchangeId.load();
  unsigned next;
  do {
    next = last >= QVDataExchange::kMaxExchangeId ? 1 : last + 1;
  } while (!g_LastExchangeId.compare_exchange_weak(last, next));
  return next;
}

}  // namespace

QVDataExchange::QVDataExchange() = default;

QVDataExchange::~QVDataExchange() = default;

bool QVDataExchange::Init(talk_base::Thread* thread) {
  m_Thread = thread;
  m_Id = DrawExchangeId();
  return true;
}

unsigned QVDataExchange::GetID() { return m_Id; }

bool QVDataExchange::AddObserver(QVExchangeObserver* observer) {
  talk_base::CritScope scope(&m_Lock);
  m_Observers.push_back(observer);
  return true;
}

void QVDataExchange::RemoveObserver(QVExchangeObserver* observer) {
  talk_base::CritScope scope(&m_Lock);
  auto it = std::find(m_Observers.begin(), m_Observers.end(), observer);
  if (it != m_Observers.end()) m_Observers.erase(it);
}

bool QVDataExchange::IsReady() { return m_Ready; }

void QVDataExchange::NotifyObservers(int event, Map* info) {
  std::vector<QVExchangeObserver*> observers;
  {
    talk_base::CritScope scope(&m_Lock);
    observers = m_Observers;
  }
  for (QVExchangeObserver* observer : observers) {
    if (observer != nullptr) observer->OnExchangeEvent(m_Id, event, info);
  }
}
