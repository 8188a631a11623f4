/*
 * Runs a stored function as the thread's body and makes stopping depend on the calling thread.
 */
#include "player/PBCControllerThread.h"

#include <utility>

PBCControllerThread::PBCControllerThread(std::function<void()> body) : m_Body(std::move(body)) {}

// Stops before m_Body is destroyed, since Run executes it.
PBCControllerThread::~PBCControllerThread() { Stop(); }

void PBCControllerThread::Run() { m_Body(); }

void PBCControllerThread::Stop() {
  if (IsOwnThread()) {
    Quit();
    return;
  }
  talk_base::Thread::Stop();
}
