#include "app/OVCEvent.h"

#include <utility>

#include "app/FacadeLimits.h"
#include "app/PinnedHandlerGate.h"
#include "base/Logging.h"

struct OVCEvent::Record {
  Record(const void* t, std::string n, Handler h, std::weak_ptr<const void> pin)
      : target(t), name(std::move(n)), handler(std::move(h)), gate(std::move(pin)) {}
  const void* const target;
  const std::string name;
  const Handler handler;
  // Closed when removed: later calls in a raise under way do nothing.
  PinnedHandlerGate gate;
};

OVCEvent::OVCEvent() : OVCEvent(kFacadeDetachWaitMs) {}

OVCEvent::OVCEvent(int detachWaitMs) : m_DetachWaitMs(detachWaitMs) {}

OVCEvent::~OVCEvent() = default;

void OVCEvent::AddHandler(const void* target, const std::string& name, Handler handler) {
  Add(std::make_shared<Record>(target, name, std::move(handler), std::weak_ptr<const void>()));
}

void OVCEvent::AddHandler(const std::weak_ptr<const void>& target, const std::string& name,
                          Handler handler) {
  const std::shared_ptr<const void> live = target.lock();
  if (live == nullptr) return;
  Add(std::make_shared<Record>(live.get(), name, std::move(handler), live));
}

void OVCEvent::Add(std::shared_ptr<Record> record) {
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
  if (removed != nullptr && !removed->gate.Close(m_DetachWaitMs)) {
    LOG(LS_WARNING) << "OVCEvent: handler " << name << " still runs after " << m_DetachWaitMs
                    << " ms" << (removed->gate.Pinned() ? "; its target stays until it ends" : "");
  }
}

void OVCEvent::Raise(const QVariant& argument) {
  std::vector<std::shared_ptr<Record>> handlers;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    handlers = m_HandlerArray;
  }
  for (const auto& record : handlers) {
    if (record->handler) record->gate.Run([&] { record->handler(argument); });
  }
}

size_t OVCEvent::HandlerCount() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_HandlerArray.size();
}
