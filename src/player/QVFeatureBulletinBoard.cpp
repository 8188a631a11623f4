/*
 * A new board keeps its default frame rate unless the configuration holds one.
 */
#include "player/QVFeatureBulletinBoard.h"

#include "player/QVFeatureBulletinBoardConfiguration.h"

QVFeatureBulletinBoard::QVFeatureBulletinBoard() {
  int32_t fps = QVFeatureBulletinBoardConfiguration::Instance()->GetVideoFPS();
  if (fps != QVFeatureBulletinBoardConfiguration::kNoFrameRate) FrameRate = fps;
}
