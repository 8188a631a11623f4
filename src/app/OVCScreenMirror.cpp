/*
 * Turns the panels' choices of mode, display and area into configuration keys and drives the
 * virtual monitor that the extend mode needs. The constructor opens the driver connection and the
 * destructor closes it; in between, plugging, unplugging and the extend mode work only while it is
 * open. The server calls the OnFeature hooks around a presentation: the start hook posts its keys
 * before the job goes out, and the did-start hook records the screen size that OnScreenChanged
 * compares with later. A change found there goes back through the server, which calls
 * OnFeatureRestart before it sends the new size.
 */
#include "app/OVCScreenMirror.h"

#include <QVariantMap>

#include <cmath>
#include <vector>

#include "app/DesktopModes.h"
#include "app/DriverRestartMarker.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "base/Logging.h"
#include "platform/DisplayServices.h"
#include "platform/VirtualDisplay.h"

namespace {

// CheckExtendMode writes up to this many ids into m_dpIDs, so it must not exceed that array's
// length of 8.
constexpr size_t kMaxMirrorDisplays = 8;

// A scale of zero, a negative one or NaN fails the comparison and counts as 1. The division
// truncates: 1365 pixels at scale 2.0 give 682, not 683.
int32_t PointsOf(int32_t pixels, double scale) {
  if (!(scale > 0.0)) scale = 1.0;
  return static_cast<int32_t>(std::trunc(static_cast<double>(pixels) / scale));
}

}  // namespace

OVCScreenMirror::OVCScreenMirror(Seams seams) : OVCFeature(kDesktop), m_Seams(std::move(seams)) {
  MakeConnectionToVDD();
}

OVCScreenMirror::~OVCScreenMirror() { RemoveConnectionToVDD(); }

void OVCScreenMirror::PostKey(const char* key, const QVariant& value) {
  if (m_Seams.postKey) {
    m_Seams.postKey(QLatin1String(key), value);
    return;
  }
  QVariantMap data;
  data.insert(QStringLiteral("VALUE"), value);
  if (NotificationTranslatorApple* translator =
          NotificationTranslatorApple::defaultNotificationTranslator()) {
    translator->PostNotification(QLatin1String(key), data);
  }
}

// Returns true when the connection is already there, so a second call does not open it twice. A
// pending restart is tested before the driver is touched, and a failure at any step leaves both
// flags as they were, so the call can be repeated later.
bool OVCScreenMirror::MakeConnectionToVDD() {
  if (m_VDDConnect) return true;
  const bool restartPending =
      m_Seams.restartPending ? m_Seams.restartPending() : DriverRestartMarker().Exists();
  if (restartPending) return false;
  VirtualDisplay* vdd = m_Seams.virtualDisplay;
  if (vdd == nullptr || !vdd->HasService()) {
    LOG(LS_INFO) << "No Morvane Display Card";
    return false;
  }
  LOG(LS_INFO) << "Morvane VDD available";
  if (!vdd->Open()) return false;
  LOG(LS_INFO) << "Connection to VDD is done";
  m_VDDConnect = true;
  m_hasVirtualDisplay = true;
  return true;
}

void OVCScreenMirror::RemoveConnectionToVDD() {
  if (!m_VDDConnect) return;
  m_VDDConnect = false;
  m_hasVirtualDisplay = false;
  // m_VDDConnect is set only after virtualDisplay was found non-null, so no null test is needed
  // behind that flag, here or in the plug methods.
  if (m_Seams.virtualDisplay->Close()) LOG(LS_INFO) << "Connection to VDD is closed";
}

void OVCScreenMirror::PlugMonitor() {
  if (!m_VDDConnect) return;
  VirtualDisplay* vdd = m_Seams.virtualDisplay;
  // Plugging happens only from the offline state, so a repeated call does not plug a second time;
  // UnPlugMonitor tests the reverse.
  if (vdd->Call(VirtualDisplay::kQueryMethod, {}) != VirtualDisplay::kOffline) return;
  vdd->Call(VirtualDisplay::kPlugMethod, {VirtualDisplay::kPlugScalar});
  LOG(LS_INFO) << "Plug Monitor";
}

void OVCScreenMirror::UnPlugMonitor() {
  if (!m_VDDConnect) return;
  VirtualDisplay* vdd = m_Seams.virtualDisplay;
  if (vdd->Call(VirtualDisplay::kQueryMethod, {}) == VirtualDisplay::kOffline) return;
  vdd->Call(VirtualDisplay::kUnplugMethod, {});
  LOG(LS_INFO) << "UnPlug Monitor";
}

// Nothing here arranges mirror sets: the second display is left as it is.
void OVCScreenMirror::SetMonitorToExtend() {
  LOG(LS_INFO) << "SetMonitorToExtend: display mirroring is not changed on this platform";
}

// Reduces mode and display to two flags. Extend posts extended true, main false; mirror with
// display 0 posts false, true; mirror with display 1 posts false, false. Any other mode value
// keeps the defaults, false and true.
void OVCScreenMirror::SetDisplayMode2Core() {
  bool extended = false;
  bool mirrorMain = true;
  if (DesktopModeOf(m_CurrentMode) == DesktopMode::kExtend) {
    extended = true;
    mirrorMain = false;
  } else if (DesktopModeOf(m_CurrentMode) == DesktopMode::kMirror) {
    mirrorMain = m_CurrentDisplayID == 0;
  }
  PostKey("QV_Desktop_Extended", extended);
  PostKey("QV_Desktop_MirrorMain", mirrorMain);
}

void OVCScreenMirror::setCurrentMode(int32_t mode) {
  if (mode == m_CurrentMode) return;
  if (DesktopModeOf(mode) == DesktopMode::kExtend) {
    // Without the connection the request is dropped silently: the mode stays, no key is posted,
    // and the caller sees it only by reading CurrentMode.
    if (!m_VDDConnect) return;
    m_CurrentMode = 1;
    PlugMonitor();
    SetDisplayMode2Core();
    return;
  }
  m_CurrentMode = mode;
  if (DesktopModeOf(mode) == DesktopMode::kMirror) UnPlugMonitor();
  SetDisplayMode2Core();
}

void OVCScreenMirror::setCurrentDisplayID(int32_t display) {
  if (display == m_CurrentDisplayID) return;
  m_CurrentDisplayID = display;
  SetDisplayMode2Core();
}

bool OVCScreenMirror::StartMirrorArea() {
  PostKey("QV_Desktop_MirrorArea", true);
  m_isMirrorArea = true;
  return true;
}

void OVCScreenMirror::StopMirrorArea() {
  PostKey("QV_Desktop_MirrorArea", false);
  m_isMirrorArea = false;
}

void OVCScreenMirror::ChangeMirrorArea(int32_t left, int32_t top, int32_t width, int32_t height) {
  // The four numbers are posted before the Change key, so the whole new rectangle is out when the
  // change is announced.
  PostKey("QV_Desktop_MirrorArea_Left", left);
  PostKey("QV_Desktop_MirrorArea_Top", top);
  PostKey("QV_Desktop_MirrorArea_Width", width);
  PostKey("QV_Desktop_MirrorArea_Height", height);
  PostKey("QV_Desktop_MirrorArea_Change", true);
}

void OVCScreenMirror::CheckExtendMode() {
  if (DesktopModeOf(m_CurrentMode) != DesktopMode::kExtend || m_Seams.displays == nullptr) return;
  const std::vector<uint32_t> online = m_Seams.displays->OnlineDisplays(kMaxMirrorDisplays);
  m_numDisplays = 0;
  for (uint32_t id : online) {
    if (m_numDisplays >= kMaxMirrorDisplays) break;
    m_dpIDs[m_numDisplays++] = id;
  }
  if (m_numDisplays < 2) return;
  // A mirror set: the second display shares another display's origin.
  DisplayRect second;
  // Only the second display is compared. Origins (0,0) and (0,0) count as a mirror set, (0,0) and
  // (1440,0) do not.
  if (!m_Seams.displays->Bounds(m_dpIDs[1], &second)) return;
  for (uint32_t i = 0; i < m_numDisplays; ++i) {
    if (i == 1) continue;
    DisplayRect other;
    if (m_Seams.displays->Bounds(m_dpIDs[i], &other) && other.x == second.x &&
        other.y == second.y) {
      LOG(LS_INFO) << "In mirror mode";
      SetMonitorToExtend();
      return;
    }
  }
}

void OVCScreenMirror::ScreenSize(bool second, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (m_Seams.displays == nullptr) return;
  const std::vector<uint32_t> online = m_Seams.displays->OnlineDisplays(kMaxMirrorDisplays);
  const size_t index = second ? 1 : 0;
  if (online.size() <= index) return;
  DisplayRect bounds;
  if (!m_Seams.displays->Bounds(online[index], &bounds)) return;
  const double scale = m_Seams.displays->ScaleFactor(online[index]);
  *width = PointsOf(bounds.width, scale);
  *height = PointsOf(bounds.height, scale);
}

void OVCScreenMirror::OnFeatureStart() {
  CheckExtendMode();
  PostKey("QV_VSP_System_Sound_Output", QStringLiteral("Soundflower (2ch)"));
  PostKey("QV_Feature_Video_FPS", 0);
}

void OVCScreenMirror::OnFeatureRestart() {
  CheckExtendMode();
  PostKey("QV_Desktop_Reconstruct", DesktopModeOf(m_CurrentMode) == DesktopMode::kMirror);
}

void OVCScreenMirror::OnFeatureStop() {
  OVCFeature::OnFeatureStop();
  PostKey("QV_Desktop_Reconstruct", true);
  // No start hook clears the area switch, so without this it would still be on at the next
  // presentation.
  if (m_isMirrorArea) StopMirrorArea();
}

void OVCScreenMirror::OnFeatureDidStart() {
  m_CurrentStatus = 2;
  // The second screen is measured unless the mode is mirror with display 0. OnScreenChanged must
  // use the same condition, or it would compare the sizes of two different screens.
  ScreenSize(DesktopModeOf(m_CurrentMode) != DesktopMode::kMirror || m_CurrentDisplayID != 0, &m_iScreenWidth,
             &m_iScreenHeight);
}

void OVCScreenMirror::OnFeatureDidStop() { m_CurrentStatus = 5; }

void OVCScreenMirror::OnScreenChanged() {
  if (FeatureStatusOf(m_CurrentStatus) == OVCFeatureStatus::kRunning) {
    int32_t width = 0;
    int32_t height = 0;
    ScreenSize(DesktopModeOf(m_CurrentMode) != DesktopMode::kMirror || m_CurrentDisplayID != 0, &width, &height);
    if (width != m_iScreenWidth || height != m_iScreenHeight) {
      LOG(LS_INFO) << "Resolution change";
      // Stored before the command goes out, so one change is sent once even if the server does not
      // accept it. A feature without a server only records the size.
      m_iScreenWidth = width;
      m_iScreenHeight = height;
      if (OVCServer* server = oVCServer()) {
        server->ChangeVideoDimension(shared_from_this(), width, height);
      }
    }
  }
  m_ScreenChanged.Raise(QVariant());
}
