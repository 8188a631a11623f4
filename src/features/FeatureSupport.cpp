/*
 * Helper steps from which features build and tear down their pipelines. The state stays with the
 * caller: streamers, view flags and desktops come in as pointers and are updated in place. A
 * display view goes from options to the property sheet through SetDisplayOptions, is taken by
 * AcquireFeatureView and is given back by ReleaseFeatureView. Streamers are created with the owner
 * thread set as current, wired to the feature's exit handler, and ended through DisposeStreamer.
 */
#include "features/FeatureSupport.h"

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "features/Cam.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVDesktopConfiguration.h"
#include "media/QVSRect.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVPlayerFeature.h"

Desktop* MakeDesktop(const DesktopMaker& maker) {
  if (maker) return maker();
  return static_cast<Desktop*>(DefaultFacilityRegistry()->CreateFacility(kDesktopFacilityId));
}

// The board holds whole numbers, so the cast drops any fraction of the rectangle's sides.
void QueryDesktopResolution(Desktop* desktop, bool adjust, QVFeatureBulletinBoard* board) {
  QVSRect rect;
  desktop->Query("Resolution", &rect, adjust);
  board->ResolutionWidth = static_cast<uint32_t>(rect.width);
  board->ResolutionHeight = static_cast<uint32_t>(rect.height);
}

void QueryCamResolution(Cam* cam, QVFeatureBulletinBoard* board) {
  QVSRect rect;
  cam->Query("Resolution", &rect);
  board->ResolutionWidth = static_cast<uint32_t>(rect.width);
  board->ResolutionHeight = static_cast<uint32_t>(rect.height);
}

uint32_t CamFeatureOptions() {
  return kQVFeatureOption_LipSync | kQVFeatureOption_SpecifyUnicode |
         kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData |
         kQVFeatureOption_HeadingVideoFrame;
}

void PrepareDesktopRebuild(bool dropDesktop, const DesktopMaker& maker, int32_t flags,
                           QVVideoStreamer** streamer, std::unique_ptr<Desktop>* desktop) {
  // The streamer is stopped before the desktop can be destroyed.
  DisposeStreamer(streamer);
  if (dropDesktop) desktop->reset();
  if (flags == 0) return;
  // Lives only to the end of this function, separate from the feature's own desktop.
  std::unique_ptr<Desktop> temporary(MakeDesktop(maker));
  if (temporary && (flags & kDesktopReconstructCheckUpperBound) != 0) {
    temporary->CheckUpperBoundRes();
  }
}

bool AcquireFeatureView(QVFeatureBulletinBoard& board, bool* acquired, int32_t* viewId) {
  QVPropertySheet* sheet = FeaturePropertySheet(board);
  QVObj mode;
  if (*acquired || sheet == nullptr || !sheet->GetProperty(QV_Display_Mode, mode) ||
      !mode.IsNumeric()) {
    return true;
  }
  QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance();
  const int32_t wanted = mode.ToInt32();
  // SetDisplayMode runs only when the pool's mode differs, so a matching mode is not set again.
  if (pool == nullptr || (pool->GetDisplayMode() != wanted && !pool->SetDisplayMode(wanted))) {
    LOG(LS_ERROR) << "Change display mode failed!!!";
    return false;
  }
  QVObj id;
  // A missing or non-numeric view id means view 0.
  const int32_t wantedId =
      sheet->GetProperty(QV_Display_DisplayViewID, id) && id.IsNumeric() ? id.ToInt32() : 0;
  void* view = pool->AcquireDisplayView(wantedId);
  if (view == nullptr) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  // The sheet, the flag and the id are set only once a view is in hand, so after a failure
  // ReleaseFeatureView has nothing to give back.
  sheet->SetProperty(QV_Display_DisplayView, QVObj(view));
  *acquired = true;
  *viewId = wantedId;
  return true;
}

// The flag is cleared first, so a second call does nothing and each acquired view is released
// once.
void ReleaseFeatureView(bool* acquired, int32_t viewId) {
  if (!*acquired) return;
  *acquired = false;
  if (QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance()) {
    pool->ReleaseDisplayView(viewId);
  }
}

void DisposeStreamer(QVVideoStreamer** streamer) {
  // The caller's pointer is cleared before Stop, so code that looks at it while Stop runs finds
  // null, and a repeated call has no effect.
  QVVideoStreamer* ending = *streamer;
  if (ending == nullptr) return;
  *streamer = nullptr;
  ending->Stop();
}

namespace {

// The connection holds a bare feature pointer, so the feature must still exist whenever the
// streamer signals.
void ConnectExit(QVVideoStreamer* streamer, QVPlayerFeature* feature) {
  streamer->SignalEvent.connect(
      [feature](VSPipelineStage* stage, int code) { feature->OnExitSignal(stage, code); });
}

}  // namespace

bool BuildProducer(talk_base::Thread* owner, QVPlayerFeature* feature, VideoFrameReader* video,
                   AudioReader* audio, QVStreamHub* hub, QVVideoStreamer** streamer) {
  // Must come before CreateFacility, so that the streamer is made with the owner as current
  // thread.
  FeatureOwnerScope scope(owner);
  *streamer = static_cast<QVVideoStreamer*>(
      DefaultFacilityRegistry()->CreateFacility(kVideoStreamerProducerName));
  if (*streamer == nullptr) {
    LOG(LS_ERROR) << "CreateFacility - " << kVideoStreamerProducerName << " failed!!!";
    return false;
  }
  // Connected before Init, so that an event raised during Init already reaches the feature.
  ConnectExit(*streamer, feature);
  if (!(*streamer)->Init(video, audio)) return false;
  if (hub != nullptr) (*streamer)->AttachTransport(hub);
  return true;
}

// The returned pointer and *streamer are the same object; unlike BuildProducer, this does not
// initialise it.
QVVideoConsumer* MakeConsumer(talk_base::Thread* owner, QVPlayerFeature* feature,
                              const char* who, QVVideoStreamer** streamer) {
  FeatureOwnerScope scope(owner);
  auto* consumer = static_cast<QVVideoConsumer*>(
      DefaultFacilityRegistry()->CreateFacility(kVideoStreamerConsumerName));
  *streamer = consumer;
  if (consumer == nullptr) {
    LOG(LS_ERROR) << who << ": no " << kVideoStreamerConsumerName;
    return nullptr;
  }
  ConnectExit(consumer, feature);
  return consumer;
}

bool RunOnGuiExecutor(QVOperationDefs* defs, const char* name, const char* who) {
  if (DefaultOperationManager()->ExecOperation(kGUIThreadExecutorName, defs, name, Map{}, true)) {
    return true;
  }
  LOG(LS_ERROR) << who << ": no single " << kGUIThreadExecutorName;
  return false;
}

// A missing or non-numeric code counts as no failure, as do zero and positive codes.
bool OperationFailed(Map& results) {
  auto it = results.find("ErrorCode");
  return it != results.end() && it->second.IsNumeric() && it->second.ToInt32() < 0;
}

// Options of 0x00320000 give mode 2 and view 3. Both outputs are written even when the mode is 0,
// and a board without a sheet still gets true.
bool SetDisplayOptions(QVFeatureBulletinBoard& board, uint32_t options, uint32_t* mode,
                       uint32_t* view) {
  *mode = (options >> 16) & 0xF;
  *view = (options >> 20) & 0xF;
  if (*mode == 0) return false;
  if (QVPropertySheet* sheet = FeaturePropertySheet(board)) {
    sheet->SetProperty(QV_Display_Mode, QVObj(*mode));
    sheet->SetProperty(QV_Display_DisplayViewID, QVObj(*view));
  }
  return true;
}

uint32_t FeatureRequirement(QVFeatureBulletinBoard& board, uint32_t configured) {
  QVPropertySheet* sheet = FeaturePropertySheet(board);
  QVObj value;
  if (sheet != nullptr && sheet->GetProperty(QV_Feature_Requirement, value) &&
      value.IsNumeric()) {
    return value.ToUInt32();
  }
  return configured;
}

uint32_t FeatureChannelTypes(const QVFeatureBulletinBoard& board) {
  // With both flags, 0x881 | 0x2 | 0x4 gives 0x887, which is 2183.
  uint32_t types = 0x881;
  if (board.Audio) types |= 0x2;
  if (board.PeerHIDControl) types |= 0x4;
  return types;
}

uint32_t FeatureServiceChannelFlags(uint32_t options) {
  // Only the two peer options survive the mask; an option at bit n lands at bit n + 20.
  return (options & (kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData)) << 20;
}

// The service arrives as void*, so it must have been passed as exactly the type its name selects;
// the cast cannot check it.
void KeepFeatureService(const std::string& name, void* service, CommandService** command,
                        DataService** data) {
  if (name == kPlayerService_CommandService) {
    *command = static_cast<CommandService*>(service);
  } else if (name == kPlayerService_DataService) {
    *data = static_cast<DataService*>(service);
  }
}
