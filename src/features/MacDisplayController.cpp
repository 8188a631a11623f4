/*
 * Picks the display to mirror, then builds the screen reader and the renderer on the first request
 * for each and returns the same objects afterwards. Both stay owned here; callers get plain
 * pointers. Init has to run before GetVideoRender if a view named by the feature's property sheet
 * is to be found. Reconfigurations enter on the watcher thread through the callback that
 * GetVideoFrameReader registers, and go to the reader first and to SignalResolution second.
 */
#include "features/MacDisplayController.h"

#include <vector>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/MacDesktopConfiguration.h"
#include "features/VideoFrameReaderCG.h"
#include "media/RenderHostView.h"
#include "media/VSPVideoFilterIppPitch.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVFeatureBulletinBoard.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"

// The initialisers run in the order of declaration in the class: own_platform_ must test the
// argument before platform_ moves it away, and services_ needs platform_ already set.
MacDisplayController::MacDisplayController(std::shared_ptr<DisplayPlatform> platform)
    : own_platform_(platform != nullptr),
      platform_(platform ? std::move(platform) : DefaultDisplayPlatform()),
      services_(platform_->Displays()) {
  m_Displays.Init();
  const std::vector<uint32_t> online = services_->OnlineDisplays(kMaxOnlineDisplays);
  MacDesktopConfiguration* config = MacDesktopConfiguration::Instance();
  m_bExtended = config->Extended();
  m_bMirrorMain = config->MirrorMain();
  LOG(LS_INFO) << "numDisplays = " << online.size() << " bExtended = " << m_bExtended
               << " bMirrorMain = " << m_bMirrorMain;
  const uint32_t main = services_->MainDisplay();
  // The second display where there is one; the main one stands in for it.
  const uint32_t second = online.size() > 1 ? online[1] : main;
  if (m_bExtended) {
    m_DisplayID = second;
    LOG(LS_INFO) << "Extend Mode Enabled";
  } else if (m_bMirrorMain) {
    m_DisplayID = main;
    LOG(LS_INFO) << "Mirror Main Display";
  } else {
    m_DisplayID = second;
    LOG(LS_INFO) << "Mirror Extend Display";
  }
}

// The callback uses m_pFrameReader without a null check, so it goes first. The reader is freed
// explicitly because it is a base class member: left alone, it would outlive m_Displays, to which
// it holds a pointer.
MacDisplayController::~MacDisplayController() {
  RemoveCallback();
  m_pRender.reset();
  m_pFrameReader.reset();
}

bool MacDisplayController::Init() {
  // The lookup is by thread, so Init must run where the feature published its board. With a null
  // board GetVideoRender falls back to the default view.
  m_pBulletinBoard = static_cast<QVFeatureBulletinBoard*>(
      DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName));
  Map info;
  info["VALUE"] = QVObj(kVSPFilterIppPitchName);
  DefaultNotificationManager()->PostNotification(QV_VSP_VSPFilter_Name, info);
  return true;
}

void MacDisplayController::Deinit() {
  if (m_pRender) m_pRender->Stop();
  if (m_pFrameReader) m_pFrameReader->Stop();
  // The removal cannot fail here: it waits for a call in flight and is done.
  RemoveCallback();
  LOG(LS_INFO) << "Deinit" << ": " << "UnRegister DisplayReconfigured!!!";
}

void MacDisplayController::RemoveCallback() {
  // Token 0 means nothing is registered, which makes the destructor's call after Deinit do
  // nothing.
  if (callback_token_ == 0) return;
  services_->RemoveReconfigurationCallback(callback_token_);
  callback_token_ = 0;
}

VideoFrameReader* MacDisplayController::NewReader() {
  MacDesktopConfiguration* config = MacDesktopConfiguration::Instance();
  m_bExtended = config->Extended();
  m_bMirrorMain = config->MirrorMain();
  m_Displays.SetMirrorMain(m_bMirrorMain);
  if (m_bExtended) m_Displays.SetExtended(true);
  m_Displays.Update(services_);

  std::unique_ptr<VideoFrameReader> made;
  if (own_platform_) {
    made = std::make_unique<VideoFrameReaderCG>(platform_);
  } else {
    made.reset(static_cast<VideoFrameReader*>(
        DefaultFacilityRegistry()->CreateFacility(kVideoFrameReaderDesktopName)));
  }
  // SetDisplays is called on the concrete type, so a facility that yields another kind of reader
  // is refused here and freed by made.
  auto* reader = dynamic_cast<VideoFrameReaderCG*>(made.get());
  if (reader == nullptr) {
    LOG(LS_ERROR) << "GetVideoFrameReader" << ": " << "no screen reader under "
                  << kVideoFrameReaderDesktopName;
    return nullptr;
  }
  // The reader gets the address of the layout record before init, and the record was filled by
  // Update above.
  reader->SetDisplays(&m_Displays);
  if (!reader->init()) return nullptr;  // the reader logged why
  return made.release();
}

VideoFrameReader* MacDisplayController::GetVideoFrameReader() {
  if (m_pFrameReader) return m_pFrameReader.get();
  std::unique_ptr<VideoFrameReader> reader(NewReader());
  if (!reader) return nullptr;
  // The reader is taken through a begin and a set-mode step by hand, as if the display had just
  // changed. This happens before the callback is registered, so no forward from the watcher thread
  // can mix with it.
  reader->OnReconfigure(m_DisplayID, kDisplayBeginConfigurationFlag);
  reader->OnReconfigure(m_DisplayID, kDisplaySetModeFlag);
  // Stored before registration, because a callback may arrive at once and dereferences this
  // pointer.
  m_pFrameReader = std::move(reader);
  callback_token_ = services_->AddReconfigurationCallback(
      [this](uint32_t displayId, uint32_t flags) { OnDisplayReconfigured(displayId, flags); });
  if (callback_token_ == 0) {
    LOG(LS_ERROR) << "GetVideoFrameReader" << ": " << "Register DisplayReconfigured Error";
    // Without a callback the reader would miss display changes, so it is dropped and the next call
    // starts afresh.
    m_pFrameReader.reset();
    return nullptr;
  }
  return m_pFrameReader.get();
}

void MacDisplayController::OnDisplayReconfigured(uint32_t displayId, uint32_t flags) {
  if (displayId != m_DisplayID) return;
  m_pFrameReader->OnReconfigure(displayId, flags);
  SignalResolution.emit(displayId, flags);
}

VideoFrameRender* MacDisplayController::GetVideoRender() {
  if (m_pRender) return m_pRender.get();
  std::unique_ptr<VideoFrameRender> render(static_cast<VideoFrameRender*>(
      DefaultFacilityRegistry()->CreateFacility(kVideoFrameRenderFacilityId)));
  if (!render) {
    LOG(LS_ERROR) << "GetVideoRender" << ": " << "no video renderer";
    return nullptr;
  }
  RenderHostView* view = nullptr;
  QVPropertySheet* sheet = m_pBulletinBoard != nullptr && m_pBulletinBoard->PlayerBoard != nullptr
                               ? m_pBulletinBoard->PlayerBoard->m_PropertySheet
                               : nullptr;
  QVObj named;
  // A pointer property on the player's sheet wins, even when it holds null; the configured default
  // is used only when the sheet, the property or the pointer type is missing.
  if (sheet != nullptr && sheet->GetProperty(QV_Display_DisplayView, named) &&
      named.GetType() == OT_PTR) {
    view = static_cast<RenderHostView*>(named.ToPointer());
  } else {
    view = static_cast<RenderHostView*>(MacDesktopConfiguration::Instance()->DefaultDisplayView());
  }
  const QVSRect bounds = view != nullptr ? view->Bounds() : QVSRect{};
  // The members are set only after Init succeeds, so a failed attempt leaves m_pRender null and a
  // later call tries again.
  if (!render->Init(bounds)) return nullptr;  // the renderer logged why
  m_pRenderView = render->GetRenderView(view);
  m_pDisplayView = view;
  m_pRender = std::move(render);
  return m_pRender.get();
}

void MacDisplayController::GetDisplaySize(uint32_t displayId, int32_t* width, int32_t* height) {
  DisplayRect bounds;
  // Id 0 stands for the mirrored display. When the bounds cannot be read, the caller gets 0 by 0
  // rather than untouched outputs.
  if (!services_->Bounds(displayId != 0 ? displayId : m_DisplayID, &bounds)) bounds = {};
  *width = bounds.width;
  *height = bounds.height;
}
