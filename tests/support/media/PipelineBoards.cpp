/*
 * Links the boards by raw pointers to one another, publishes two of them through the facility
 * registry for the life of a guard, and offers a message pump for conditions that depend on the
 * calling thread's own messages.
 */
#include "support/media/PipelineBoards.h"

#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "support/kit/KitTime.h"

namespace qvtest {

PipelineBoards::PipelineBoards(uint32_t videoWidth, uint32_t videoHeight, int32_t frameRate) {
  player.m_PropertySheet = &sheet;
  feature.PlayerBoard = &player;
  feature.ResolutionWidth = videoWidth;
  feature.ResolutionHeight = videoHeight;
  feature.FrameRate = frameRate;
  pipeline.FeatureBoard = &feature;
  // Copied once: a later change to the feature board's slice count or size does not reach the
  // pipeline board.
  pipeline.SliceCount = static_cast<uint32_t>(feature.SliceCount);
  pipeline.VideoWidth = videoWidth;
  pipeline.VideoHeight = videoHeight;
}

PipelineBoards::Publication::Publication(PipelineBoards* boards) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  registry->SetThreadObject(kQVFeatureBulletinBoardObjectName, &boards->feature);
  registry->SetThreadObject(kVSBulletinBoardObjectName, &boards->pipeline);
}

// Removes the objects of the calling thread, so the guard has to end on the thread that made it.
PipelineBoards::Publication::~Publication() {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  registry->RemoveThreadObject(kVSBulletinBoardObjectName);
  registry->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
}

bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  Stopwatch watch;
  talk_base::Thread* thread = talk_base::Thread::Current();
  while (!done()) {
    // Asks once more at the deadline, so a condition met during the last round of messages still
    // counts.
    if (watch.ElapsedMs() >= timeoutMs) return done();
    thread->ProcessMessages(5);
  }
  return true;
}

}  // namespace qvtest
