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

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OVCEvent {
 public:
  using Handler = std::function<void(const QVariant&)>;

  OVCEvent();
  // |detachWaitMs| bounds RemoveHandler's wait for a call on another thread.
  explicit OVCEvent(int detachWaitMs);
  ~OVCEvent();
  OVCEvent(const OVCEvent&) = delete;
  OVCEvent& operator=(const OVCEvent&) = delete;

  // Appends a handler for the pair; no check for an equal pair.
  void AddHandler(const void* target, const std::string& name, Handler handler);
  // The same with |target| pinned; it is removed by its pointer as any other. A
  // target that has gone already adds nothing.
  void AddHandler(const std::weak_ptr<const void>& target, const std::string& name,
                  Handler handler);
  // Removes the first handler, in list order, of exactly that pair; nothing when
  // there is none.
  void RemoveHandler(const void* target, const std::string& name);
  // Calls every handler with |argument|, in list order, synchronously.
  void Raise(const QVariant& argument = QVariant());

  size_t HandlerCount() const;

 private:
  struct Record;

  void Add(std::shared_ptr<Record> record);

  const int m_DetachWaitMs;
  mutable std::mutex m_Lock;
  std::vector<std::shared_ptr<Record>> m_HandlerArray;  // guarded by m_Lock
};
