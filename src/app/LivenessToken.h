// Tells posted work whether the object that posted it still lives. The owner
// holds the token as a member; work queued for later (posts, timers, alert
// answers, other threads' callbacks) carries a Handle and asks it for the owner
// when it runs. Ask on the owner's thread: the answer holds until that thread
// goes on, and the owner goes away only there. For Qt connections, timers and
// posts to a QObject the token also gives a context object that dies with it.
#pragma once

#include <QObject>

#include <memory>
#include <utility>

template <typename Owner>
class LivenessToken {
 public:
  // A copyable weak view of the token; Get() answers null once the token is gone.
  class Handle {
   public:
    Handle() = default;
    Owner* Get() const {
      const std::shared_ptr<Owner*> box = m_Box.lock();
      return box != nullptr ? *box : nullptr;
    }
    bool Alive() const { return Get() != nullptr; }

   private:
    friend class LivenessToken;
    explicit Handle(std::weak_ptr<Owner*> box) : m_Box(std::move(box)) {}
    std::weak_ptr<Owner*> m_Box;
  };

  // Null when the owner is not made yet (its handles are handed out first): Bind
  // it once it is. A move carries the handles made so far along; the moved-from
  // token gives dead ones.
  explicit LivenessToken(Owner* owner) : m_Box(std::make_shared<Owner*>(owner)) {}
  ~LivenessToken() = default;
  LivenessToken(LivenessToken&&) noexcept = default;
  LivenessToken& operator=(LivenessToken&&) noexcept = default;
  LivenessToken(const LivenessToken&) = delete;
  LivenessToken& operator=(const LivenessToken&) = delete;

  void Bind(Owner* owner) {
    if (m_Box != nullptr) *m_Box = owner;
  }
  // Dead from here on, before the owner itself goes; the context goes too (its
  // connections and children with it).
  void Revoke() {
    m_Context.reset();
    m_Box.reset();
  }
  Handle Watch() const { return Handle(m_Box); }
  // Made on first use, in the owner's thread; null once revoked.
  QObject* Context() {
    if (m_Context == nullptr && m_Box != nullptr) m_Context = std::make_unique<QObject>();
    return m_Context.get();
  }

 private:
  std::shared_ptr<Owner*> m_Box;
  std::unique_ptr<QObject> m_Context;
};
