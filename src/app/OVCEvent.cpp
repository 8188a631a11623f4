/*
 * Keeps an ordered handler list in a state that subscriptions can reach weakly, raises events over
 * a copy of it, and decodes value-change arguments. A handler's record is shared by the list, its
 * subscription and the raises in progress, so it outlives its removal while one of them uses it.
 * RemoveHandler and Subscription::Reset both remove in two steps: the record leaves the list under
 * the lock, then its gate is closed with the lock released.
 */
#include "app/OVCEvent.h"

#include <QMetaType>
#include <QVariantList>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "app/FacadeLimits.h"
#include "app/PinnedHandlerGate.h"
#include "base/Logging.h"

// Apart from the gate its fields are const, so a raise reads them without the list's lock.
struct OVCEvent::Record {
  Record(const void* t, std::string n, Handler h, std::weak_ptr<const void> pin, int waitMs)
      : target(t), name(std::move(n)), handler(std::move(h)), gate(std::move(pin)), detachWaitMs(waitMs) {}
  const void* const target;
  const std::string name;
  const Handler handler;
  // Closed when removed: later calls in a raise under way do nothing.
  PinnedHandlerGate gate;
  // Copied from the event, because a subscription may detach the record after the event has gone.
  const int detachWaitMs;
};

struct OVCEvent::State {
  mutable std::mutex m_Lock;
  std::vector<std::shared_ptr<Record>> m_HandlerArray;  // guarded by m_Lock
};

OVCEvent::OVCEvent() : OVCEvent(kFacadeDetachWaitMs) {}

OVCEvent::OVCEvent(int detachWaitMs) : m_DetachWaitMs(detachWaitMs), m_State(std::make_shared<State>()) {}

// Closes no gate; a subscription that still holds its record does that in its own Reset.
OVCEvent::~OVCEvent() = default;

OVCEvent::Subscription OVCEvent::AddHandler(const void* target, const std::string& name, Handler handler) {
  return Add(std::make_shared<Record>(target, name, std::move(handler), std::weak_ptr<const void>(), m_DetachWaitMs));
}

OVCEvent::Subscription OVCEvent::AddHandler(const std::weak_ptr<const void>& target, const std::string& name,
                                            Handler handler) {
  // Locked rather than tested for expiry, so the target cannot go while its address is read. That
  // address becomes the record's key, by which RemoveHandler finds it.
  const std::shared_ptr<const void> live = target.lock();
  if (live == nullptr) return Subscription();
  return Add(std::make_shared<Record>(live.get(), name, std::move(handler), live, m_DetachWaitMs));
}

OVCEvent::Subscription OVCEvent::Add(std::shared_ptr<Record> record) {
  {
    std::lock_guard<std::mutex> lock(m_State->m_Lock);
    m_State->m_HandlerArray.push_back(record);
  }
  return Subscription(m_State, std::move(record));
}

void OVCEvent::RemoveHandler(const void* target, const std::string& name) {
  std::shared_ptr<Record> removed;
  {
    std::lock_guard<std::mutex> lock(m_State->m_Lock);
    auto& handlers = m_State->m_HandlerArray;
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if ((*it)->target == target && (*it)->name == name) {
        // Moved out before the erase, because the record is still needed for closing its gate
        // below.
        removed = std::move(*it);
        handlers.erase(it);
        break;
      }
    }
  }
  // Outside the lock: a running handler may itself add or remove, and would be stuck on the lock
  // while this waits for it.
  if (removed != nullptr) Detach(*removed);
}

void OVCEvent::Detach(Record& record) {
  if (!record.gate.Close(record.detachWaitMs)) {
    LOG(LS_WARNING) << "OVCEvent: handler " << record.name << " still runs after " << record.detachWaitMs
                    << " ms" << (record.gate.Pinned() ? "; its target stays until it ends" : "");
  }
}

void OVCEvent::Raise(const QVariant& argument) {
  std::vector<std::shared_ptr<Record>> handlers;
  {
    std::lock_guard<std::mutex> lock(m_State->m_Lock);
    handlers = m_State->m_HandlerArray;
  }
  for (const auto& record : handlers) {
    // An empty function would throw when called, so it is skipped. The gate turns away a record
    // removed after the copy was made.
    if (record->handler) record->gate.Run([&] { record->handler(argument); });
  }
}

size_t OVCEvent::HandlerCount() const {
  std::lock_guard<std::mutex> lock(m_State->m_Lock);
  return m_State->m_HandlerArray.size();
}

OVCEvent::Subscription& OVCEvent::Subscription::operator=(Subscription&& other) noexcept {
  // Without this test, assigning a subscription to itself would remove its own handler.
  if (this != &other) {
    Reset();
    m_State = std::move(other.m_State);
    m_Record = std::move(other.m_Record);
  }
  return *this;
}

void OVCEvent::Subscription::Reset() {
  // Moved into a local first, so the subscription is already empty during the wait and a second
  // Reset finds nothing to do.
  const std::shared_ptr<Record> record = std::move(m_Record);
  const std::shared_ptr<State> state = m_State.lock();
  m_State.reset();
  if (record == nullptr) return;
  if (state != nullptr) {
    std::lock_guard<std::mutex> lock(state->m_Lock);
    auto& handlers = state->m_HandlerArray;
    // Searched by record, not by pair: of two equal pairs, each subscription removes its own.
    const auto it = std::find(handlers.begin(), handlers.end(), record);
    if (it != handlers.end()) handlers.erase(it);
  }
  // Also when RemoveHandler took it or its event has gone: a call that began
  // before is still waited for.
  Detach(*record);
}

std::optional<OVCValueChange> DecodeValueChange(const QVariant& argument) {
  // The type must match exactly; a string list, which toList could convert, is refused.
  if (argument.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = argument.toList();
  if (list.size() != 3) return std::nullopt;
  // A number of another kind (text, a fraction) or out of range is no value.
  const auto whole = [](const QVariant& value, int32_t* number) {
    qlonglong wide = 0;
    switch (value.typeId()) {
      case QMetaType::Bool: wide = value.toBool() ? 1 : 0; break;
      case QMetaType::Int:
      case QMetaType::LongLong: wide = value.toLongLong(); break;
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        // Compared while still unsigned: 18446744073709551615 could become -1 as a signed number
        // and pass the range test below.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<int32_t>::max())) return false;
        wide = value.toLongLong();
        break;
      default: return false;
    }
    // For the signed kinds, 2147483647 passes and 2147483648 is refused instead of being cut to 32
    // bits.
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    *number = static_cast<int32_t>(wide);
    return true;
  };
  OVCValueChange change;
  // The sender in list[0] is not examined. [sender, true, 3] gives 1 and 3; [sender, 1, 2.0] gives
  // nothing.
  if (!whole(list[1], &change.oldValue) || !whole(list[2], &change.newValue)) return std::nullopt;
  return change;
}
