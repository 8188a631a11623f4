// The boards a pipeline's stages read, wired as a feature and a producer wire them:
// a property sheet, a controller's player board pointing at it, a feature board
// pointing at the player board, and a pipeline board pointing at the feature board
// (slice count and video size copied). Publish() makes the feature board
// "QVFeature_BulletinBoard" and the pipeline board "VS_BulletinBoard" thread objects
// of the calling thread until the returned guard goes, as a producer's Init does.
//
// Threading: built and published on the test's thread; the sheet is safe from any
// thread. The boards must outlive every stage that took them.
#pragma once

#include <cstdint>
#include <functional>

#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "media/VSBulletinBoard.h"
#include "player/QVFeatureBulletinBoard.h"

namespace qvtest {

class PipelineBoards {
 public:
  class Publication {
   public:
    explicit Publication(PipelineBoards* boards);
    ~Publication();
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;
  };

  PipelineBoards(uint32_t videoWidth, uint32_t videoHeight,
                 int32_t frameRate = QVFeatureBulletinBoard::kDefaultFrameRate);
  PipelineBoards(const PipelineBoards&) = delete;
  PipelineBoards& operator=(const PipelineBoards&) = delete;

  [[nodiscard]] Publication Publish() { return Publication(this); }

  QVPropertySheet sheet;
  QVPlayerBulletinBoard player;
  QVFeatureBulletinBoard feature;
  VSBulletinBoard pipeline;
};

// Dispatches the calling thread's messages (its current library thread, e.g. the
// owner of a stage's worker) until |done| answers true (true) or |timeoutMs| pass
// (false).
bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace qvtest
