// The producer's pace-control thread ("VSPPaceControl"): while running it reads the
// receiver's bit-rate reports through the streaming gate and, in mode 2, publishes
// each as "QV_VS_Current_BPS" (uint32; 0 after a woken or held read) in the player
// board's property sheet. A read answer of -1 (no rate channel, an error, a stopping
// gate) ends it.
//
// Threading: SetTarget, Start and Stop on the producer's threads, never at once; the
// body runs on the thread (checked). Stop waits for the body: the producer marks the
// gate stopping first, which ends a read in progress.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Sigslot.h"
#include "base/Thread.h"

class VSStreamingGate;
struct VSBulletinBoard;

inline constexpr char QV_VS_Current_BPS[] = "QV_VS_Current_BPS";

class VSPPaceControlThread : public talk_base::Thread, public sigslot::has_slots<> {
 public:
  explicit VSPPaceControlThread(VSStreamingGate* gate);
  ~VSPPaceControlThread() override;

  void SetTarget(uint32_t mode, VSBulletinBoard* board);
  bool Start(talk_base::Runnable* runnable = nullptr) override;
  void Stop() override;
  void Run() override;

 private:
  VSStreamingGate* const gate_;
  VSBulletinBoard* board_ = nullptr;
  uint32_t mode_ = 2;
  std::atomic<bool> running_{false};
};
