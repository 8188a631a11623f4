#include "app/OVCEvent.h"

#include <utility>

#include "app/FacadeLimits.h"
#include "base/Logging.h"
#include "services/HandlerGate.h"

struct OVCEvent::Record {
  Record(const void* t, std::string n, Handler h)
      : target(t), name(std::move(n)), handler(std::move(h)) {}
  const void* const target;
  const std::string name;
  const Handler handler;
  // Closed when removed: later calls in a raise under way do nothing.
  HandlerGate gate;
};

OVCEvent::OVCEvent() = default;

OVCEvent::~OVCEvent() = default;

void OVCEvent::AddHandler(const void* target, const std::string& name, Handler handler) {
  auto record = std::make_shared<Record>(target, name, std::move(handler));
  std::lock_guard<std::mutex> lock(m_Lock);
  m_HandlerArray.push_back(std::move(record));
}

void OVCEvent::RemoveHandler(const void* target, const std::string& name) {
  std::shared_ptr<Record> removed;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_HandlerArray.begin(); it != m_HandlerArray.end(); ++it) {
      if ((*it)->target == target && (*it)->name == name) {
        removed = std::move(*it);
        m_HandlerArray.erase(it);
        break;
      }
    }
  }
  if (removed != nullptr && !removed->gate.Close(kFacadeDetachWaitMs)) {
    LOG(LS_WARNING) << "OVCEvent: handler " << name << " still runs after "
                    << kFacadeDetachWaitMs << " ms";
  }
}

void OVCEvent::Raise(const QVariant& argument) {
  std::vector<std::shared_ptr<Record>> handlers;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    handlers = m_HandlerArray;
  }
  for (const auto& record : handlers) {
    HandlerGate::Pass pass(record->gate);
    if (pass && record->handler) record->handler(argument);
  }
}

size_t OVCEvent::HandlerCount() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_HandlerArray.size();
}
