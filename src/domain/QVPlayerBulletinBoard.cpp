/*
 * Keeps the process-wide board pointer in one atomic; installing a board returns the previous one.
 */
#include "domain/QVPlayerBulletinBoard.h"

#include <atomic>

namespace {

std::atomic<QVPlayerBulletinBoard*> g_player_board{nullptr};

}  // namespace

QVPlayerBulletinBoard* GetPlayerBulletinBoard() { return g_player_board.load(); }

QVPlayerBulletinBoard* SetPlayerBulletinBoard(QVPlayerBulletinBoard* board) {
  return g_player_board.exchange(board);
}

std::string GetLocalHostName() {
  // Loaded once, so the null test and the copy use the same pointer.
  const QVPlayerBulletinBoard* board = g_player_board.load();
  return board ? board->m_HostName : std::string();
}
