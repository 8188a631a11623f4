// The eight entry points of the encoder bridge (media/x264bridge/QVx264Bridge.h) as
// one table: the H.264 encoder stage calls the bridge only through it, so a test
// can give the stage a scripted table instead of the library.
#pragma once

#include "media/x264bridge/QVx264Bridge.h"

struct QVx264BridgeTable {
  QVx264BridgeInitFn Init = nullptr;
  QVx264BridgeAllocFn Alloc = nullptr;
  QVx264BridgeFreeFn Free = nullptr;
  QVx264BridgeSetPlaneBufferFn SetPlaneBuffer = nullptr;
  QVx264BridgeGetPlaneAddrFn GetPlaneAddr = nullptr;
  QVx264BridgeEncodeFrameFn EncodeFrame = nullptr;
  QVx264BridgeMemMallocFn MemMalloc = nullptr;
  QVx264BridgeMemFreeFn MemFree = nullptr;

  // Every entry point is set.
  bool IsComplete() const {
    return Init != nullptr && Alloc != nullptr && Free != nullptr && SetPlaneBuffer != nullptr &&
           GetPlaneAddr != nullptr && EncodeFrame != nullptr && MemMalloc != nullptr &&
           MemFree != nullptr;
  }
};
