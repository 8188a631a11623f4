// The H.264 encoder bridge: a shared object of our own (QVx264Bridge.so, the only
// part of the program that links libx264) that encodes one horizontal slice of a
// picture per handle. The H.264 encoder stage loads it at run time and calls these
// eight functions, all with C linkage:
//
//   QVx264BridgeInit(param)            keeps |param| for the Allocs that follow on
//                                      the calling thread; 0
//   QVx264BridgeAlloc(w, h)            a slice encoder for w × h pictures (I420), or
//                                      null
//   QVx264BridgeFree(handle)           releases it (null is ignored)
//   QVx264BridgeSetPlaneBuffer(handle, plane, address)
//                                      plane 0 Y (row step w), 1 Cb, 2 Cr (w / 2);
//                                      0, or -1 for a bad plane number
//   QVx264BridgeGetPlaneAddr(handle)   the handle's three plane addresses
//   QVx264BridgeEncodeFrame(handle)    encodes the picture at the plane addresses;
//                                      the output is reported in the handle; the
//                                      output size, or -1 on an encoder error
//   QVx264BridgeMemMalloc(size)        a buffer for an input picture (aligned)
//   QVx264BridgeMemFree(buffer)        releases it
//
// Each call to EncodeFrame gives one access unit (one picture in, one out): the
// encoder always runs with zero latency, so a size of 0 ("no output yet") never
// happens with this bridge, though callers may wait for it. The output (Annex-B
// with SPS and PPS before every IDR picture) stays valid until the next
// EncodeFrame or Free on the same handle.
//
// Threading: a handle is used by one thread at a time. Init's parameters are kept
// per thread, so two stages that set up their encoders on their own threads never
// mix their settings.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The part of a slice encoder that its user reads and writes; the bridge's own
// state follows it in the same allocation.
typedef struct QVx264BridgeHandle {
  // Written by the user right after Alloc (0 .. slices - 1).
  int32_t SliceIndex;
  // Bytes of the last EncodeFrame's output; 0 while there is none.
  uint32_t Size;
  // The output: every NAL unit of one picture, contiguous.
  uint8_t* Data;
  uint8_t Reserved[16];
  // 1 when the output is an IDR picture.
  uint8_t KeyFlag;
  // Set to 1 by the user: the next picture is encoded as an IDR picture. The bridge
  // clears it when it takes the request.
  uint8_t KeyRequest;
} QVx264BridgeHandle;

// Flag bits of QVx264BridgeParam::OptionFlags: a field counts only when its bit is
// set. Width, height, the rf constant, threads and the VBV pair always count.
enum {
  kQVx264OptionRateControl = 0x1,
  kQVx264OptionBitRate = 0x2,
  kQVx264OptionQP = 0x4,
  kQVx264OptionIpFactor = 0x8,
  kQVx264OptionPbFactor = 0x10,
  kQVx264OptionRfConstant = 0x20,
  kQVx264OptionVbvBufferSize = 0x40,
  kQVx264OptionVbvMaxBitrate = 0x80,
  kQVx264OptionIntraRefresh = 0x100,
  kQVx264OptionDeblocking = 0x200,
  kQVx264OptionSliceThread = 0x400,
  kQVx264OptionThreads = 0x800,
  kQVx264OptionTune = 0x1000,
  kQVx264OptionSpeed = 0x2000,
  kQVx264OptionProfile = 0x4000,
};

// The encoder settings (80 bytes). How the bridge maps them onto x264:
//   RateControl  0: constant rate factor RfConstant; 1: the same, capped by the VBV
//                pair; 2: average bit rate BitRate (kbit/s). Option bit 0x4 (QP)
//                selects a constant quantiser QP instead, whatever RateControl says.
//   VBV          VbvMaxBitrate and VbvBufferSize (kbit/s, kbit) apply only when
//                both are above 0.
//   Speed        x264 preset: 0 ultrafast, 1 superfast, 2 veryfast, 3 faster,
//                4 fast, 5 medium, 6 slow, 7 slower, 8 veryslow; others ultrafast.
//   Tune         0 none, 1 film, 2 animation, 3 grain, 4 stillimage, 5 psnr,
//                6 ssim, 7 and above fastdecode (simpler streams for weak decoders);
//                zerolatency is always added.
//   Profile      0 none, 1 baseline, 2 main, 3 high; others none.
//   SliceThread  ignored: zero latency always uses sliced threads.
//   Threads      x264 threads of one slice encoder (0: x264 chooses; below 0: 1).
//   IntraRefresh, Deblocking  non-zero switches them on, 0 off.
// Reserved0 and Reserved1 are filled 0 and 1 by the stage and not read.
typedef struct QVx264BridgeParam {
  int32_t Width;
  int32_t Height;
  int32_t Reserved0;
  int32_t Reserved1;
  uint32_t OptionFlags;
  int32_t RateControl;
  int32_t BitRate;
  int32_t QP;
  float IpFactor;
  float PbFactor;
  float RfConstant;
  int32_t VbvBufferSize;
  int32_t VbvMaxBitrate;
  int32_t IntraRefresh;
  int32_t Deblocking;
  int32_t SliceThread;
  int32_t Threads;
  int32_t Tune;
  int32_t Speed;
  int32_t Profile;
} QVx264BridgeParam;

typedef int (*QVx264BridgeInitFn)(const QVx264BridgeParam* param);
typedef QVx264BridgeHandle* (*QVx264BridgeAllocFn)(int width, int height);
typedef void (*QVx264BridgeFreeFn)(QVx264BridgeHandle* handle);
typedef int (*QVx264BridgeSetPlaneBufferFn)(QVx264BridgeHandle* handle, int plane, void* address);
typedef uint8_t** (*QVx264BridgeGetPlaneAddrFn)(QVx264BridgeHandle* handle);
typedef int (*QVx264BridgeEncodeFrameFn)(QVx264BridgeHandle* handle);
typedef void* (*QVx264BridgeMemMallocFn)(size_t size);
typedef void (*QVx264BridgeMemFreeFn)(void* buffer);

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(QVx264BridgeHandle, SliceIndex) == 0);
static_assert(offsetof(QVx264BridgeHandle, Size) == 4);
static_assert(offsetof(QVx264BridgeHandle, Data) == 8);
static_assert(offsetof(QVx264BridgeHandle, KeyFlag) == 32);
static_assert(offsetof(QVx264BridgeHandle, KeyRequest) == 33);
static_assert(sizeof(QVx264BridgeParam) == 80);
static_assert(offsetof(QVx264BridgeParam, OptionFlags) == 16);
static_assert(offsetof(QVx264BridgeParam, IpFactor) == 32);
static_assert(offsetof(QVx264BridgeParam, RfConstant) == 40);
static_assert(offsetof(QVx264BridgeParam, VbvBufferSize) == 44);
static_assert(offsetof(QVx264BridgeParam, VbvMaxBitrate) == 48);
static_assert(offsetof(QVx264BridgeParam, Threads) == 64);
static_assert(offsetof(QVx264BridgeParam, Profile) == 76);
#endif
