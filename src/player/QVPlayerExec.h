// The player's exec thread as the player's parts use it: what they post goes to
// the player (QVPlayer::OnMessage hands each message to the part it belongs to),
// and they ask whether the caller runs on it.
//
// Threading: SetThread once, from QVPlayer::Init, before anything is posted; the
// rest is safe from any thread. The thread is not owned: the player never stops it
// (the facade that made it stops it from another thread and deletes it).
#pragma once

#include <atomic>
#include <cstdint>

namespace talk_base {
class MessageData;
class MessageHandler;
class Thread;
}  // namespace talk_base

// Message ids posted to the exec thread.
enum QVPlayerMessage : uint32_t {
  kQVPlayerMsg_LoginDomain = 1,
  kQVPlayerMsg_LogoutDomain = 2,
  kQVPlayerMsg_StopMedia = 6,
  kQVPlayerMsg_StartService = 7,
  kQVPlayerMsg_StopService = 8,
  kQVPlayerMsg_Disconnect = 10,
  kQVPlayerMsg_DomainStatus = 11,
  kQVPlayerMsg_PeerHosting = 12,
  kQVPlayerMsg_FeatureState = 13,
  kQVPlayerMsg_ControllerState = 14,
  // A hosting's wait for its peer's channels has ended.
  kQVPlayerMsg_HostChannels = 15,
};

class QVPlayerExec {
 public:
  explicit QVPlayerExec(talk_base::MessageHandler* handler) : m_pHandler(handler) {}
  QVPlayerExec(const QVPlayerExec&) = delete;
  QVPlayerExec& operator=(const QVPlayerExec&) = delete;

  void SetThread(talk_base::Thread* thread) { m_pThread.store(thread); }
  // Null until Init.
  talk_base::Thread* GetThread() const { return m_pThread.load(); }
  // Whether the calling OS thread is the exec thread's (the plays reassign the
  // current-thread slot, so that slot proves nothing).
  bool IsOwnThread() const;
  // Posts |id| with |data| (the message owns it). False, with |data| deleted, when
  // there is no exec thread yet.
  bool Post(uint32_t id, talk_base::MessageData* data = nullptr) const;

 private:
  talk_base::MessageHandler* const m_pHandler;
  std::atomic<talk_base::Thread*> m_pThread{nullptr};
};
