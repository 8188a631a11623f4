// The facade's reach into one running playback controller of the player: every
// call goes through the player's live set (QVPlayer::LiveEntry) under the
// generation the controller had when the link was made, so a controller the player
// has taken down (or a new one at its address) is never called.
//
// Releases: what a controller may still call into (a GUI-delegate adapter, data
// handlers) is released only once the controller can no longer call it:
// ReleaseWhenGone runs |release| on the player's exec thread right after the
// controller's teardown there (or at once when the player itself is gone); for a
// controller still running it is kept until a later sweep finds the controller gone,
// or until the player translator ends.
//
// Threading: calls on the facade's thread (the main thread), as the player's own
// lifetime is decided there; ReleaseWhenGone and the sweeps from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "player/QVPlayer.h"

class QVPlaybackController;

class QVPBCLink {
 public:
  QVPBCLink(QVPlaybackController* controller, QVPlayer* player);

  QVPlaybackController* controller() const { return m_Controller; }
  QVPlayer* player() const { return m_Player; }

  // Runs |call| with the controller while it is held live; false (nothing run) when
  // it is gone.
  bool With(const std::function<void(QVPlaybackController*)>& call) const;
  bool IsLive() const;
  void ReleaseWhenGone(std::function<void()> release) const;

  // The player translator's bounds of a player's life: PlayerStarted once it runs;
  // PlayerEnding before it is destroyed (links stop reaching it), and the function
  // it answers after it is destroyed (it runs the releases still kept).
  static void PlayerStarted(QVPlayer* player);
  static std::function<void()> PlayerEnding(QVPlayer* player);
  // Runs (on the exec thread) the releases of |player|'s controllers that are gone.
  static void SweepReleases(QVPlayer* player);

 private:
  QVPlaybackController* const m_Controller;
  QVPlayer* const m_Player;
  const uint64_t m_Generation;
};
