// Installs a board of its own as the process-wide player board for a test's scope
// and puts the previous one back at the end, as a player's life would.
#pragma once

#include "domain/QVPlayerBulletinBoard.h"

namespace qvtest {

class ScopedPlayerBulletinBoard {
 public:
  ScopedPlayerBulletinBoard() : previous_(SetPlayerBulletinBoard(&board_)) {}
  ~ScopedPlayerBulletinBoard() { SetPlayerBulletinBoard(previous_); }
  ScopedPlayerBulletinBoard(const ScopedPlayerBulletinBoard&) = delete;
  ScopedPlayerBulletinBoard& operator=(const ScopedPlayerBulletinBoard&) = delete;

  QVPlayerBulletinBoard& board() { return board_; }

 private:
  QVPlayerBulletinBoard board_;
  QVPlayerBulletinBoard* const previous_;
};

}  // namespace qvtest
