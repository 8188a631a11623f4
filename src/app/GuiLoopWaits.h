// What a wait that turns the GUI loop needs to leave the objects it uses alive:
//
// GuiLoopWaits counts the GUI-loop waits running on an object's behalf (a Scope
// on the stack around each); the object's destruction while one of them is on
// the stack is a programmer error, reported by a DCHECK. Events handled inside
// such a wait may let the object go: the wait must hold it (GuiHold, or the
// owner's liveness token, re-checked when the wait returns). The count is shared
// with the scopes, so a scope that outlives its object touches no freed memory.
//
// ReleaseOnGuiThread lets go of an owner's reference; when it was the last one
// the object is destroyed at the GUI thread's next turn, not inside the handler
// or the wait that let it go (a window whose button click is still on the stack
// below a nested loop goes only once that click has returned). GuiHold is a
// strong reference that lets go that way when its scope ends.
//
// Threading: the GUI thread.
#pragma once

#include <memory>
#include <utility>

#include "app/GuiThread.h"
#include "base/Check.h"

class GuiLoopWaits {
 public:
  class Scope {
   public:
    explicit Scope(const GuiLoopWaits& waits) : m_Depth(waits.m_Depth) { ++*m_Depth; }
    ~Scope() { --*m_Depth; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const std::shared_ptr<int> m_Depth;
  };

  GuiLoopWaits() = default;
  ~GuiLoopWaits() {
    QV_DCHECK_MSG(*m_Depth == 0, "an object is destroyed while one of its GUI-loop waits is on the stack");
  }
  GuiLoopWaits(const GuiLoopWaits&) = delete;
  GuiLoopWaits& operator=(const GuiLoopWaits&) = delete;

  // Waits on the stack now.
  int Depth() const { return *m_Depth; }

 private:
  const std::shared_ptr<int> m_Depth = std::make_shared<int>(0);
};

// Drops |object|: at once when another reference remains (nothing is destroyed
// then), else at the GUI thread's next turn; now when the GUI thread takes no
// posts.
template <class T>
void ReleaseOnGuiThread(std::shared_ptr<T> object) {
  if (object == nullptr || object.use_count() > 1 || GuiThread::Installed() == nullptr) return;
  GuiThread::Post([object = std::move(object)]() mutable { object.reset(); });
}

template <class T>
class GuiHold {
 public:
  explicit GuiHold(std::shared_ptr<T> object) : m_Object(std::move(object)) {}
  ~GuiHold() { ReleaseOnGuiThread(std::move(m_Object)); }
  GuiHold(const GuiHold&) = delete;
  GuiHold& operator=(const GuiHold&) = delete;

  T* get() const { return m_Object.get(); }
  T* operator->() const { return m_Object.get(); }
  explicit operator bool() const { return m_Object != nullptr; }

 private:
  std::shared_ptr<T> m_Object;
};
