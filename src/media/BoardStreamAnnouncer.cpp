/*
 * Makes an announcer or reuses the caller's, gives it a callback that reads the board, then
 * enables and starts it.
 */
#include "media/BoardStreamAnnouncer.h"

#include <optional>

#include "domain/QVStreamAnnouncer.h"
#include "media/VSBulletinBoard.h"

QVStreamAnnouncer* StartBoardAnnouncer(QVStreamAnnouncer* announcer, const VSBulletinBoard* board,
                                       bool audio) {
  if (announcer == nullptr) {
    announcer = QVStreamAnnouncer::Create();
    if (announcer == nullptr) return nullptr;  // logged once by Create
    // Only an announcer made here is initialised; one passed in goes straight to its new parameter
    // source.
    if (!announcer->Init(QVStreamAnnouncer::kDefaultPort)) {
      delete announcer;
      return nullptr;
    }
  }
  // The board is read when the callback runs, so later changes to it show in the answers.
  announcer->SetParameterSource([board, audio]() -> std::optional<QVStreamParameters> {
    if (board == nullptr) return std::nullopt;
    QVStreamParameters parameters;
    parameters.width = static_cast<int32_t>(board->VideoWidth);
    parameters.height = static_cast<int32_t>(board->VideoHeight);
    if (audio) {
      parameters.bitsPerSample = board->AudioConfig.BitsPerSample;
      parameters.channels = board->AudioConfig.Channels;
      parameters.samplesPerSec = board->AudioConfig.SamplesPerSec;
    }
    return parameters;
  });
  announcer->SetEnabled(true);
  announcer->Start();
  return announcer;
}
