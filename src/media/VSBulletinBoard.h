// The pipeline board: the producer owns it and publishes it on the building thread
// as the thread object "VS_BulletinBoard" (kVSBulletinBoardObjectName) for the
// duration of its Init; stages take it in their Init.
//
// Threading: a plain record. The producer fills it before the stages exist; stages
// read it afterwards. FramesEncoded is written by the H.264 encoder's slice-0 thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "player/AudioConfig.h"
#include "player/QVFeatureBulletinBoard.h"

inline constexpr char kVSBulletinBoardObjectName[] = "VS_BulletinBoard";

struct VSBulletinBoard {
  static constexpr uint32_t kDefaultRateFactor = 27;
  static constexpr uint32_t kCaptureBitsPerPixel = 32;

  // The feature's board (slice count, mode, video size, flags, frame rate) and
  // through it the player board and its property sheet. Not owned.
  QVFeatureBulletinBoard* FeatureBoard = nullptr;
  uint64_t Reserved = 0;
  // Allocation offered to the stages, and its release.
  void* (*Allocate)(size_t) = std::malloc;
  void (*Free)(void*) = std::free;
  // Copied from the feature board at the producer's Init.
  uint32_t SliceCount = 0;
  uint32_t VideoWidth = 0;
  uint32_t VideoHeight = 0;
  // Pictures of slice 0 encoded so far.
  uint32_t FramesEncoded = 0;
  uint32_t RateFactor = kDefaultRateFactor;
  // Depth of the captured frames.
  uint32_t BitsPerPixel = kCaptureBitsPerPixel;
  // The audio reader's, copied at the producer's Init; zero without audio.
  ::AudioConfig AudioConfig;
};

static_assert(offsetof(VSBulletinBoard, Allocate) == 16);
static_assert(offsetof(VSBulletinBoard, SliceCount) == 32);
static_assert(offsetof(VSBulletinBoard, BitsPerPixel) == 52);
static_assert(offsetof(VSBulletinBoard, AudioConfig) == 56);
static_assert(sizeof(VSBulletinBoard) == 88);
