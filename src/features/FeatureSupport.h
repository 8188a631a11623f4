// What the desktop, camera and push features share: making the platform desktop,
// the display view of the pool, making, connecting and disposing of the streamers,
// the GUI executor's operations, and the negotiation answers they have in common.
// Each feature keeps its own members; these act on the ones it passes.
//
// Threading: as the calling feature's slot; nothing here keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Map.h"
#include "core/QVOperationManager.h"

namespace talk_base {
class Thread;
}
class AudioReader;
class Cam;
class CommandService;
class DataService;
class Desktop;
class QVOperationDefs;
class QVPlayerFeature;
class QVStreamHub;
class QVVideoConsumer;
class QVVideoStreamer;
class VideoFrameReader;
struct QVFeatureBulletinBoard;

inline constexpr char kVideoStreamerProducerName[] = "VideoStreamer_Producer";
inline constexpr char kVideoStreamerConsumerName[] = "VideoStreamer_Consumer";
inline constexpr char QV_Display_Mode[] = "QV_Display_Mode";
inline constexpr char QV_Display_DisplayViewID[] = "QV_Display_DisplayViewID";
// The display view itself (a pointer value), for the platform's renderer.
inline constexpr char QV_Display_DisplayView[] = "QV_Display_DisplayView";

// Makes a platform desktop; a null maker makes one by facility id 19.
using DesktopMaker = std::function<Desktop*()>;
Desktop* MakeDesktop(const DesktopMaker& maker);
// The desktop's "Resolution" (adjusted or not) as the board's resolution.
void QueryDesktopResolution(Desktop* desktop, bool adjust, QVFeatureBulletinBoard* board);
// The camera's "Resolution" as the board's resolution.
void QueryCamResolution(Cam* cam, QVFeatureBulletinBoard* board);
// The options the camera features support: lip sync, specify unicode, peer command,
// peer data, heading video frame (310).
uint32_t CamFeatureOptions();
// The desktop features' reconstruct flag: check the HiDPI upper bound again.
inline constexpr int32_t kDesktopReconstructCheckUpperBound = 0x1;
// Before a desktop feature's rebuild: disposes of the streamer, drops the desktop
// when |dropDesktop| (the feature's reconstruct setting), and with |flags| set
// makes a temporary desktop that checks the upper bound when the flags ask.
void PrepareDesktopRebuild(bool dropDesktop, const DesktopMaker& maker, int32_t flags,
                           QVVideoStreamer** streamer, std::unique_ptr<Desktop>* desktop);

// Takes the display view the controller's sheet names (QV_Display_Mode, then
// QV_Display_DisplayViewID), changing the pool's mode first when it differs, and
// sets QV_Display_DisplayView to it. True when a view is held already or none is
// asked for; false (logged) when the mode cannot be had or the pool gives no view.
bool AcquireFeatureView(QVFeatureBulletinBoard& board, bool* acquired, int32_t* viewId);
// Gives a held view back to the pool.
void ReleaseFeatureView(bool* acquired, int32_t viewId);

// Ends and forgets *streamer: its Stop disposes of it. Nothing without one.
void DisposeStreamer(QVVideoStreamer** streamer);
// With |owner| as the calling thread's current thread: makes the producer into
// *streamer, connects its events to |feature|'s OnExitSignal, inits it with the
// readers and hands it |hub| (when there is one). False when none is made or its
// Init fails; *streamer may then be set, for the caller to dispose of.
bool BuildProducer(talk_base::Thread* owner, QVPlayerFeature* feature, VideoFrameReader* video,
                   AudioReader* audio, QVStreamHub* hub, QVVideoStreamer** streamer);
// With |owner| current: makes the consumer into *streamer and connects its events
// to |feature|. Null (logged with |who|) when none is registered.
QVVideoConsumer* MakeConsumer(talk_base::Thread* owner, QVPlayerFeature* feature,
                              const char* who, QVVideoStreamer** streamer);

// Runs the operation |name| of |defs| on "GUIThreadExecutor" and waits for it.
// False (logged with |who|) when there is no single executor of that name.
bool RunOnGuiExecutor(QVOperationDefs* defs, const char* name, const char* who);
// An operation's results carry an "ErrorCode" below 0.
bool OperationFailed(Map& results);

// The display mode (bits 16-19) and view id (bits 20-23) of |options| into the
// controller's sheet. False, setting nothing, when the mode is 0.
bool SetDisplayOptions(QVFeatureBulletinBoard& board, uint32_t options, uint32_t* mode,
                       uint32_t* view);
// The sheet's QV_Feature_Requirement when it holds a number, else |configured|.
uint32_t FeatureRequirement(QVFeatureBulletinBoard& board, uint32_t configured);
// Video (all slices, slice 0, pace control), plus audio and remote input as the
// board's flags ask: 2177, 2179, 2181 or 2183.
uint32_t FeatureChannelTypes(const QVFeatureBulletinBoard& board);
// The peer command and data options as service channel flags.
uint32_t FeatureServiceChannelFlags(uint32_t options);
// Keeps the command or data service named |name|; other names are ignored.
void KeepFeatureService(const std::string& name, void* service, CommandService** command,
                        DataService** data);
