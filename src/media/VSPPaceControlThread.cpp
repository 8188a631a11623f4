/*
 * Runs a loop on its own thread that passes the gate's bit-rate reports to the player's property
 * sheet.
 */
#include "media/VSPPaceControlThread.h"

#include "base/Check.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/VSBulletinBoard.h"
#include "media/VSStreamingGate.h"
#include "player/QVFeatureBulletinBoard.h"

VSPPaceControlThread::VSPPaceControlThread(VSStreamingGate* gate) : gate_(gate) {
  SetName("VSPPaceControl", this);
}

VSPPaceControlThread::~VSPPaceControlThread() { Stop(); }

void VSPPaceControlThread::SetTarget(uint32_t mode, VSBulletinBoard* board) {
  // Call before Start: Run reads both fields without a lock.
  mode_ = mode;
  board_ = board;
}

bool VSPPaceControlThread::Start(talk_base::Runnable* runnable) {
  // Raised before the thread starts, otherwise Run could see false and end at once.
  running_.store(true);
  if (talk_base::Thread::Start(runnable)) return true;
  running_.store(false);
  return false;
}

void VSPPaceControlThread::Stop() {
  running_.store(false);
  talk_base::Thread::Stop();
}

void VSPPaceControlThread::Run() {
  QV_DCHECK(IsOwnThread());
  // Looked up once per run; if a link is null, reports are still read but not published.
  QVPropertySheet* sheet = nullptr;
  if (board_ != nullptr && board_->FeatureBoard != nullptr &&
      board_->FeatureBoard->PlayerBoard != nullptr) {
    sheet = board_->FeatureBoard->PlayerBoard->m_PropertySheet;
  }
  while (running_.load()) {
    uint32_t rate = 0;
    if (gate_->ReadBitRate(&rate) < 0) break;
    if (mode_ == 2 && sheet != nullptr) sheet->SetProperty(QV_VS_Current_BPS, QVObj(rate));
  }
}
