/*
 * Ties one shared display to its capture, sound and remote input. Query reads the configuration
 * and may adjust the display, and Init then uses the values read to build the input chain: hub
 * stream, event processor, handler, injector. Start and Stop drive the controller and the
 * processor, while the audio objects are made when first asked for. The handler and the
 * controller's signal are called from other threads, so the order of teardown matters.
 */
#include "features/DesktopMac.h"

#include <vector>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "features/HIDInputHandlerMac.h"
#include "features/MacDesktopConfiguration.h"
#include "features/MacDisplayController.h"
#include "features/MacDisplays.h"
#include "features/QVHIDEventProcessor.h"
#include "features/SFAudioReader.h"
#include "media/AudioReader.h"
#include "media/AudioRender.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "platform/InputInjector.h"

std::atomic<bool> DesktopMac::reconstruct_flag_{false};

DesktopMac::DesktopMac(DesktopMacPlatform platform) : platform_(std::move(platform)) {
  if (platform_.display != nullptr) {
    services_ = platform_.display->Displays();
    if (platform_.resolution == nullptr) {
      own_resolution_ = std::make_unique<DisplayResolution>(services_);
    }
  } else {
    services_ = DefaultDisplayPlatform()->Displays();
  }
  // The desktop has a state of its own only when a display platform was given without a
  // resolution; with neither given, the process-wide one is used.
  resolution_ = platform_.resolution != nullptr ? platform_.resolution
                : own_resolution_ != nullptr    ? own_resolution_.get()
                                                : DisplayResolution::Instance();
  // Until the first Query the configuration's values stand.
  ReadConfiguration();
  // Stop restores the display modes only when this is set, so a desktop stopped before its first
  // Query leaves them alone.
  m_bAutoAdjust = false;
}

DesktopMac::~DesktopMac() {
  // The controller first: its removal of the reconfiguration callback waits for a
  // resolution report in flight, which reaches this object.
  m_pDisplayController.reset();
  m_pAudioReader.reset();
  m_pAudioRender.reset();
  // The processor's thread calls the handler: it ends first.
  StopRemoteInput();
  // Runs whether or not Stop was called or auto adjust was on. A resolution state that was passed
  // in or is process-wide is not restored here.
  if (own_resolution_ != nullptr) own_resolution_->RestoreDisplayModes();
}

void DesktopMac::StopRemoteInput() {
  if (m_pHIDProcessor != nullptr) m_pHIDProcessor->Stop();
  m_pHIDProcessor.reset();
  m_pHIDHandler.reset();
}

// The downcast holds because CreateDisplayController stores nothing but a MacDisplayController.
// Answers null until that has succeeded.
MacDisplayController* DesktopMac::MacController() const {
  return static_cast<MacDisplayController*>(m_pDisplayController.get());
}

bool DesktopMac::CreateDisplayController() {
  auto controller = std::make_unique<MacDisplayController>(platform_.display);
  // The member is replaced only after Init succeeds, so a failed attempt leaves an earlier
  // controller in place.
  if (!controller->Init()) return false;
  controller->SignalResolution.connect(sigc::mem_fun(*this, &DesktopMac::OnResolution));
  m_pDisplayController = std::move(controller);
  return true;
}

void DesktopMac::OnResolution(unsigned int displayId, unsigned int flags) {
  if ((flags & (kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag)) != 0) {
    LOG(LS_INFO) << "Resolution changed";
  }
}

bool DesktopMac::Init(bool joinerSide) {
  // A repeated Init (a rebuild that keeps the desktop) starts the remote input over.
  StopRemoteInput();
  m_pHIDProcessor = std::make_unique<QVHIDEventProcessor>();
  m_pHIDProcessor->SetMode(joinerSide ? 1 : 0);
  m_pHIDHandler = std::make_unique<HIDInputHandlerMac>(
      platform_.injector ? platform_.injector() : nullptr);
  HIDInputHandlerMac* handler = m_pHIDHandler.get();
  m_pHIDProcessor->SignalMouseEvent.connect(
      sigc::mem_fun(*handler, &HIDInputHandlerMac::OnMouseEvent));
  m_pHIDProcessor->SignalKeyboardEvent.connect(
      sigc::mem_fun(*handler, &HIDInputHandlerMac::OnKeyboardEvent));
  m_pHIDProcessor->SignalRCEvent.connect(sigc::mem_fun(*handler, &HIDInputHandlerMac::OnRCEvent));

  auto displays = std::make_unique<MacDisplays>();
  displays->Init();
  // These settings date from the last Query, or from construction if there was none; Init does not
  // read the configuration again. Extended wins over mirroring the main display.
  if (m_bExtended) {
    displays->SetExtended(true);
  } else {
    displays->SetMirrorMain(m_bMirrorMain);
  }
  displays->Update(services_);
  m_pHIDHandler->SetDisplays(std::move(displays));

  // A hub given before Init (the owner side's usual order) feeds the new processor.
  if (m_pStreamHub != nullptr) AttachTransport(m_pStreamHub);
  // The answer is the controller's alone: when it is false, the remote-input objects made above
  // still exist.
  return CreateDisplayController();
}

void DesktopMac::AttachTransport(QVStreamHub* hub) {
  // Stored even when there is no processor yet, because Init calls this again with the stored hub
  // once it has made one.
  m_pStreamHub = hub;
  if (hub == nullptr || m_pHIDProcessor == nullptr) return;
  QVStream* stream = hub->GetStream(CT_REMOTE_INPUT);
  if (stream != nullptr) m_pHIDProcessor->SetChannel(stream);
}

bool DesktopMac::Start() {
  if (m_pDisplayController) m_pDisplayController->Start();
  if (m_pHIDProcessor) m_pHIDProcessor->Start();
  return true;
}

bool DesktopMac::Stop() {
  if (m_pDisplayController) m_pDisplayController->Deinit();
  if (m_pHIDProcessor) m_pHIDProcessor->Stop();
  // Needs both auto adjust at the last Query and a resolution that really changed, so an untouched
  // display is not switched.
  if (m_bAutoAdjust && !resolution_->ResolutionUnchanged()) {
    LOG(LS_INFO) << "Restore back to original main display resolution";
    resolution_->RestoreDisplayModes();
  }
  return true;
}

AudioReader* DesktopMac::GetAudioReader() {
  // A reader that could not be made is tried again at the next call, unlike the renderer below.
  if (m_pAudioReader == nullptr) {
    LOG(LS_INFO) << "Create facility used by Mac Desktop";
    if (platform_.audio_reader) {
      m_pAudioReader = platform_.audio_reader();
    } else {
      m_pAudioReader.reset(static_cast<AudioReader*>(
          DefaultFacilityRegistry()->CreateFacility(kAudioReaderSoundFlowerName)));
    }
  }
  return m_pAudioReader.get();
}

AudioRender* DesktopMac::GetAudioRender() {
  if (!audio_render_made_) {
    // Set before the attempt, so a renderer that cannot be made is asked for once and null is
    // answered from then on.
    audio_render_made_ = true;
    m_pAudioRender.reset(static_cast<AudioRender*>(
        DefaultFacilityRegistry()->CreateFacility(kAudioRenderAudioQueueName)));
  }
  return m_pAudioRender.get();
}

void DesktopMac::ReadConfiguration() {
  MacDesktopConfiguration* config = MacDesktopConfiguration::Instance();
  m_bExtended = config->Extended();
  m_bMirrorMain = config->MirrorMain();
  m_bAutoAdjust = config->AutoAdjust();
}

uint32_t DesktopMac::MainDisplay() { return services_->MainDisplay(); }

uint32_t DesktopMac::SecondDisplay() {
  const std::vector<uint32_t> online =
      services_->OnlineDisplays(MacDisplayController::kMaxOnlineDisplays);
  return online.size() > 1 ? online[1] : MainDisplay();
}

void DesktopMac::PixelRect(uint32_t display, QVSRect* rect) {
  const QVSRect pixels = resolution_->GetDisplayPixelRect(display);
  // An empty size leaves the caller's rectangle as it was, so callers should fill in a default
  // first.
  if (pixels.width <= 0 || pixels.height <= 0) return;
  // The scale serves only the log line: 2880 × 1800 pixels at scale 2 are logged as 1440 × 900
  // points, while the rectangle receives the pixels.
  const double scale = services_->ScaleFactor(display);
  LOG(LS_INFO) << "Resolution - points:(" << pixels.width / scale << ", "
               << pixels.height / scale << "), pixels:(" << pixels.width << ", "
               << pixels.height << ")";
  *rect = pixels;
}

// "PresetResolution" returns before any adjustment. For other names |adjust| takes effect even if
// the name is not "Resolution"; the name then decides only whether |rect| is written.
void DesktopMac::Query(const std::string& name, QVSRect* rect, bool adjust) {
  ReadConfiguration();
  if (name == "PresetResolution") {
    // Extended: the virtual display's size is the receiver's own, left as given.
    if (!m_bExtended) PixelRect(m_bMirrorMain ? MainDisplay() : SecondDisplay(), rect);
    return;
  }
  uint32_t display = 0;
  if (!adjust) {
    display = (!m_bExtended && m_bMirrorMain) ? MainDisplay() : SecondDisplay();
  } else if (m_bExtended) {
    display = SecondDisplay();
  } else {
    display = m_bMirrorMain ? MainDisplay() : SecondDisplay();
    if (m_bAutoAdjust) {
      // The chosen preset is kept in preset_, which Preset() hands out. Extended mode never gets
      // here, so the second display is not switched then.
      resolution_->AdjustToPreset(display, &preset_);
    } else {
      resolution_->CheckDisplayUpperBound(display);
    }
  }
  // Comes after the adjustment so that the rectangle is read once any switch has been requested.
  if (name == "Resolution") PixelRect(display, rect);
}

bool DesktopMac::CheckUpperBoundRes() { return resolution_->CheckUpperBoundRes(); }

bool DesktopMac::SetReconstructMark(bool mark) {
  // Stored inverted, so SetReconstructMark(true) makes ReconstructFlag() answer false. The flag is
  // static: the last desktop to write it decides for all.
  reconstruct_flag_.store(!mark);
  return true;
}

bool DesktopMac::ReconstructFlag() { return reconstruct_flag_.load(); }
