/*
 * Decides whether a call may still reach a playback controller, and when an object that controller
 * might call can be released. One process-wide state, under one mutex, holds the running players
 * and the releases waiting for their controllers. A link takes the controller's generation when it
 * is made and compares it on later use. Waiting releases leave the list through SweepReleases or
 * PlayerEnding and run outside the mutex.
 */
#include "app/QVPBCLink.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/MessageQueue.h"
#include "base/Thread.h"
#include "player/QVPlaybackController.h"

namespace {

// Runs its release when the exec thread disposes of it (or its queue goes).
class PBCLinkRelease {
 public:
  explicit PBCLinkRelease(std::function<void()> release) : m_Release(std::move(release)) {}
  ~PBCLinkRelease() {
    if (m_Release) m_Release();
  }
  PBCLinkRelease(const PBCLinkRelease&) = delete;
  PBCLinkRelease& operator=(const PBCLinkRelease&) = delete;

 private:
  std::function<void()> m_Release;
};

struct PBCLinkKept {
  QVPlayer* player;
  void* controller;
  uint64_t generation;
  std::function<void()> release;
};

struct PBCLinkState {
  std::mutex mutex;
  std::set<QVPlayer*> players;      // guarded by mutex
  std::vector<PBCLinkKept> kept;    // guarded by mutex
};

PBCLinkState& LinkState() {
  // Allocated once and never destroyed, so a thread still running at process exit can lock the
  // mutex.
  static PBCLinkState* const state = new PBCLinkState;
  return *state;
}

// Only looks the pointer up and never dereferences it, so a player already destroyed may be asked
// about.
bool LinkPlayerAlive(QVPlayer* player) {
  std::lock_guard<std::mutex> lock(LinkState().mutex);
  return player != nullptr && LinkState().players.count(player) != 0;
}

// Hands |release| to the exec thread, after whatever it is running now (the
// controller's teardown included).
void LinkDisposeOnExec(QVPlayer* player, std::function<void()> release) {
  talk_base::Thread* exec = player->GetExecThread();
  if (exec == nullptr) {
    // Without an exec thread the release runs here, on the caller's thread, before this returns.
    release();
    return;
  }
  exec->Dispose(new PBCLinkRelease(std::move(release)));
}

}  // namespace

// Generation 0 marks a link that never becomes live, even if the player starts later.
QVPBCLink::QVPBCLink(QVPlaybackController* controller, QVPlayer* player)
    : m_Controller(controller),
      m_Player(player),
      m_Generation(LinkPlayerAlive(player) && controller != nullptr
                       ? player->GetLiveGeneration(controller)
                       : 0) {}

bool QVPBCLink::With(const std::function<void(QVPlaybackController*)>& call) const {
  if (m_Generation == 0 || !LinkPlayerAlive(m_Player)) return false;
  QVPlayer::LiveEntry entry(m_Player, m_Controller, m_Generation);
  if (!entry) return false;
  call(m_Controller);
  return true;
}

bool QVPBCLink::IsLive() const {
  return m_Generation != 0 && LinkPlayerAlive(m_Player) &&
         m_Player->GetLiveGeneration(m_Controller) == m_Generation;
}

void QVPBCLink::ReleaseWhenGone(std::function<void()> release) const {
  if (!release) return;
  bool playerGone = false;
  {
    // The check and the push share one lock, so PlayerEnding cannot empty the list between them
    // and leave this entry behind.
    std::lock_guard<std::mutex> lock(LinkState().mutex);
    playerGone = LinkState().players.count(m_Player) == 0;
    if (!playerGone && m_Generation != 0 &&
        m_Player->GetLiveGeneration(m_Controller) == m_Generation) {
      LinkState().kept.push_back(PBCLinkKept{m_Player, m_Controller, m_Generation,
                                             std::move(release)});
      return;
    }
  }
  if (playerGone) {
    // The player, and with it every controller, is gone.
    release();
  } else {
    LinkDisposeOnExec(m_Player, std::move(release));
  }
}

void QVPBCLink::PlayerStarted(QVPlayer* player) {
  std::lock_guard<std::mutex> lock(LinkState().mutex);
  LinkState().players.insert(player);
}

std::function<void()> QVPBCLink::PlayerEnding(QVPlayer* player) {
  // Copies of the answered function share this one list, so it must be called once: a second call
  // would run the releases again.
  auto released = std::make_shared<std::vector<PBCLinkKept>>();
  {
    std::lock_guard<std::mutex> lock(LinkState().mutex);
    LinkState().players.erase(player);
    auto& kept = LinkState().kept;
    for (auto it = kept.begin(); it != kept.end();) {
      if (it->player == player) {
        released->push_back(std::move(*it));
        it = kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  return [released] {
    for (PBCLinkKept& entry : *released) entry.release();
  };
}

void QVPBCLink::SweepReleases(QVPlayer* player) {
  std::vector<PBCLinkKept> gone;
  {
    std::lock_guard<std::mutex> lock(LinkState().mutex);
    if (LinkState().players.count(player) == 0) return;
    auto& kept = LinkState().kept;
    for (auto it = kept.begin(); it != kept.end();) {
      // For an entry kept at generation 7, a new controller at the same address with generation 9
      // does not match, so the old release goes.
      if (it->player == player &&
          player->GetLiveGeneration(it->controller) != it->generation) {
        gone.push_back(std::move(*it));
        it = kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Handed over after the unlock, because without an exec thread the release runs right here and
  // may call back into a link.
  for (PBCLinkKept& entry : gone) LinkDisposeOnExec(player, std::move(entry.release));
}
