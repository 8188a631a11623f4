// The facade's multicast event: an ordered list of handlers, each a (target, name)
// pair with the function to call, all called in the order they were added when the
// event is raised with one argument. A value-change event passes the list [sender,
// old value, new value]; an event without a value passes an invalid QVariant.
//
// Handlers added during a raise take part from the next raise on; a handler removed
// during a raise is not called later in that raise. The same pair may be added
// twice and then runs twice.
//
// Ownership: targets are not owned; a target removes its handlers before it goes.
// AddHandler answers a Subscription that removes its handler when reset or
// destroyed, so an observer keeps it as a member instead of naming the pair again
// in its teardown; a subscription that outlives its event removes nothing.
// A target held by std::shared_ptr may be added pinned (PinnedHandlerGate): each
// call then holds it while it runs, so a call that outlasts RemoveHandler's wait
// still finds it, and the target goes when that call ends.
//
// Threading: every call is safe from any thread. Raise calls the handlers on the
// raising thread over a copy of the list, with no lock held, so a handler may add,
// remove or raise. RemoveHandler returns once no call of the removed handler runs
// on another thread (bounded by the detach wait, kFacadeDetachWaitMs unless given;
// a call on the removing thread itself is not waited for).
#pragma once

#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// The argument of a value-change event, [sender, old value, new value], with the
// values as whole numbers (statuses and modes; a flag as 0 or 1).
struct OVCValueChange {
  int32_t oldValue = 0;
  int32_t newValue = 0;
};
// Absent unless |argument| is a list of three whose last two are whole numbers
// (or flags).
std::optional<OVCValueChange> DecodeValueChange(const QVariant& argument);

class OVCEvent {
 private:
  struct Record;
  struct State;

 public:
  using Handler = std::function<void(const QVariant&)>;
  class Subscription;

  OVCEvent();
  // |detachWaitMs| bounds RemoveHandler's wait for a call on another thread.
  explicit OVCEvent(int detachWaitMs);
  ~OVCEvent();
  OVCEvent(const OVCEvent&) = delete;
  OVCEvent& operator=(const OVCEvent&) = delete;

  // Appends a handler for the pair; no check for an equal pair. The handler stays
  // until its subscription is reset or destroyed (or RemoveHandler takes it).
  [[nodiscard]] Subscription AddHandler(const void* target, const std::string& name, Handler handler);
  // The same with |target| pinned; it is removed by its pointer as any other. A
  // target that has gone already adds nothing (an empty subscription).
  [[nodiscard]] Subscription AddHandler(const std::weak_ptr<const void>& target, const std::string& name,
                                        Handler handler);
  // Removes the first handler, in list order, of exactly that pair; nothing when
  // there is none. Its subscription then removes nothing more.
  void RemoveHandler(const void* target, const std::string& name);
  // Calls every handler with |argument|, in list order, synchronously.
  void Raise(const QVariant& argument = QVariant());

  size_t HandlerCount() const;

 private:
  Subscription Add(std::shared_ptr<Record> record);
  // Closes a removed record's gate: waits (bounded) for its call in flight.
  static void Detach(Record& record);

  const int m_DetachWaitMs;
  // Shared with the subscriptions, which hold it weakly: one that outlives the
  // event finds it gone.
  const std::shared_ptr<State> m_State;
};

// One handler's hold on its event: move-only; resetting or destroying it removes
// the handler as RemoveHandler does (waiting, bounded, for a call of it running on
// another thread; a pinned target stays alive until such a call ends). An empty or
// moved-from subscription removes nothing.
//
// Threading: one subscription is used from one thread at a time; its event may be
// raised, changed or destroyed meanwhile from any thread.
class [[nodiscard]] OVCEvent::Subscription {
 public:
  Subscription() = default;
  ~Subscription() { Reset(); }
  Subscription(Subscription&& other) noexcept = default;
  // Removes the handler held so far, then takes |other|'s.
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Removes the handler; nothing when there is none or its event has gone.
  void Reset();
  // True while it holds a handler it has not removed.
  explicit operator bool() const { return m_Record != nullptr; }

 private:
  friend class OVCEvent;
  Subscription(std::weak_ptr<State> state, std::shared_ptr<Record> record)
      : m_State(std::move(state)), m_Record(std::move(record)) {}

  std::weak_ptr<State> m_State;
  std::shared_ptr<Record> m_Record;
};
