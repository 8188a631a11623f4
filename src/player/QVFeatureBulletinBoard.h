// The per-feature record that a feature embeds: the options it negotiated with the
// peer, the video size, frame rate and slice count, and a pointer to the playback
// controller's copy of the player board. While a feature builds its pipeline it
// publishes the board's address as the thread object "QVFeature_BulletinBoard"
// (kQVFeatureBulletinBoardObjectName), from which the pipeline reads it.
//
// Ownership: the board does not own PlayerBoard.
//
// Threading: a plain record without a lock. It is written on the controller's
// thread and the main thread and read while a pipeline is built; the thread-object
// publication shows it only to components created on the publishing thread.
#pragma once

#include <cstdint>

#include "player/AudioConfig.h"

struct QVPlayerBulletinBoard;

inline constexpr char kQVFeatureBulletinBoardObjectName[] = "QVFeature_BulletinBoard";

struct QVFeatureBulletinBoard {
  static constexpr int32_t kDefaultFrameRate = 35;

  // Defaults as listed below; FrameRate from QV_Feature_Video_FPS of the
  // process-wide QVFeatureBulletinBoardConfiguration unless that reads 999.
  QVFeatureBulletinBoard();

  // The controller's copy of the player board; set by QVPlayerFeature::SetBulletinBoard.
  QVPlayerBulletinBoard* PlayerBoard = nullptr;
  bool PeerHIDControl = false;     // option 0x1
  bool LipSync = true;             // option 0x2
  bool SpecifyUnicode = false;     // option 0x4
  bool PeerCommand = false;        // option 0x10
  bool PeerData = false;           // option 0x20
  bool HeadingVideoFrame = false;  // option 0x100
  bool Audio = true;               // option 0x200
  // H.264 slices per picture, one encoder thread each; 2 with option 0x80.
  int32_t SliceCount = 1;
  // QVStreamMode: 2 (video) with option 0x8, else 1 (presentation), set on every
  // SetOptions; 0 before the first.
  int32_t StreamMode = 0;
  uint32_t ResolutionWidth = 0;
  uint32_t ResolutionHeight = 0;
  // Audio readers deliver 1024-sample frames instead of 512.
  bool LongAudioFrames = false;
  int32_t FrameRate = kDefaultFrameRate;
  // Reported by the platform desktop when the desktop feature is made.
  bool DesktopFlag = false;
  int32_t DesktopParam1 = 0;
  int32_t DesktopParam2 = 0;
  ::AudioConfig AudioConfig;
};
