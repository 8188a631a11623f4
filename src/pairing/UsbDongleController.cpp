/*
 * Watches USB arrivals for the ids named by the profiles, raises mount and unmount events on the
 * main thread and sends commands to the dongle over HID. Create publishes the controller, then
 * Init starts the watch and loads the bridge's texts. The watcher's and the listener's threads
 * only post to the main thread and hold the controller weakly. GetHidDevice starts the button
 * listener and the bridge's reply server; a removal and the destructor stop both. The listener
 * shares nothing but its ListenerState, so it can be let go when it does not end in time.
 */
#include "pairing/UsbDongleController.h"

#include <pthread.h>

#include <QFileInfo>
#include <QLatin1String>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <utility>

#include "app/DriveInfo.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/ProfileData.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/ShellResources.h"
#include "app/UserDefaults.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "pairing/DongleHidReport.h"
#include "pairing/ShellWifiUtilityHost.h"
#include "platform/HidTransport.h"
#include "platform/Ipv4Watcher.h"
#include "platform/NetworkServiceConfig.h"
#include "platform/UsbWatcher.h"
#include "platform/VolumeList.h"

namespace {

constexpr char kCheckMaskKey[] = "DongleHidCheckMask";
constexpr char kTextsSection[] = "DongleController";

std::mutex g_InstanceLock;
// Weak, so this global does not keep the controller alive; defaultKRDC answers null once the last
// owner has let go.
std::weak_ptr<UsbDongleController> g_Instance;  // guarded by g_InstanceLock

bool IsBrisola(const QString& mode) {
  return mode.compare(QLatin1String("Brisola"), Qt::CaseInsensitive) == 0;
}

// The first interface of the dongle with |usagePage|, opened; null when none is
// listed or it does not open.
std::unique_ptr<HidDevice> OpenDongleInterface(HidTransport& hid, uint16_t usagePage) {
  for (const HidDeviceInfo& info : hid.enumerate(DongleHidReport::kVendorId, DongleHidReport::kProductId)) {
    if (info.usagePage != usagePage) continue;
    return hid.open(info.path);
  }
  return nullptr;
}

// Upper-case hex pairs with single spaces, for the log: the bytes 10 and 255 give "0A FF".
std::string Hex(const uint8_t* bytes, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

// What the listener thread uses: its own copy of everything, so that a thread let
// go past its join bound holds nothing of the controller.
struct UsbDongleController::ListenerState {
  std::shared_ptr<HidTransport> hid;
  int readTimeoutMs = 0;
  // Locked only in tasks posted to the main thread, never on the listener's own.
  std::weak_ptr<UsbDongleController> owner;

  std::mutex mutex;
  // Signals both flags: |cancelled| to the listener in its pause, |ended| to StopHidListener.
  std::condition_variable changed;
  bool cancelled = false;  // guarded by mutex
  bool ended = false;      // guarded by mutex
};

// ---- Creation

std::shared_ptr<UsbDongleController> UsbDongleController::Create(const QString& bundleName,
                                                                 UsbDongleControllerOptions options) {
  QV_DCHECK_ON_GUI_THREAD();
  std::shared_ptr<UsbDongleController> controller(new UsbDongleController(bundleName, std::move(options)));
  {
    std::lock_guard<std::mutex> lock(g_InstanceLock);
    g_Instance = controller;
  }
  // Init is a step of its own because it needs weak_from_this, which is still empty inside the
  // constructor. The instance is published first, so defaultKRDC already finds it while Init runs.
  controller->Init();
  return controller;
}

std::shared_ptr<UsbDongleController> UsbDongleController::defaultKRDC() {
  std::lock_guard<std::mutex> lock(g_InstanceLock);
  return g_Instance.lock();
}

UsbDongleController::UsbDongleController(const QString& bundleName, UsbDongleControllerOptions options)
    : m_Options(std::move(options)),
      m_Hid(m_Options.hid ? m_Options.hid : DefaultHidTransport()),
      m_Volumes(m_Options.volumes ? m_Options.volumes : VolumeList::Create()),
      m_DongleBundleName(bundleName) {
  // The check mask comes from the options or else from the user defaults. |set| is kept apart from
  // the value: a mask given as 0 counts as set, while a missing one also yields 0 but lets
  // WarnUnsetMaskOnce speak.
  int mask = 0;
  bool set = false;
  if (m_Options.hidCheckMask) {
    mask = *m_Options.hidCheckMask;
    set = true;
  } else {
    std::shared_ptr<UserDefaults> defaults =
        m_Options.defaults ? m_Options.defaults : UserDefaults::standardUserDefaults();
    if (defaults && defaults->contains(QLatin1String(kCheckMaskKey))) {
      mask = static_cast<int>(defaults->integerForKey(QLatin1String(kCheckMaskKey)));
      set = true;
    }
  }
  // The mask is one byte of the reports: 255 is taken, while 256 or -1 is logged and treated as if
  // nothing had been set.
  if (set && (mask < 0 || mask > 0xFF)) {
    LOG(LS_WARNING) << kCheckMaskKey << " " << mask << " is not a byte (0..255); ignored";
    mask = 0;
    set = false;
  }
  m_CheckMask = static_cast<uint8_t>(mask);
  m_CheckMaskSet = set;
  m_Bridge = WifiUtilityBridge::Create(
      m_Options.bridge, m_Options.bridgeHost ? m_Options.bridgeHost : MakeShellWifiUtilityHost(m_Options.shell),
      m_Options.makeNetworkConfig ? m_Options.makeNetworkConfig() : MakeDefaultNetworkServiceConfig(),
      m_Options.makeIpv4Watcher ? m_Options.makeIpv4Watcher() : MakeDefaultIpv4Watcher());
}

void UsbDongleController::Init() {
  // With no profile that checks ids, no watcher is made. m_UsbWatcher then stays null, which
  // GetUSBInfo2 allows for, and profiles that go by label alone are left to scanMountedDongle.
  if (AddSupportedDevices()) registerUSBMatchNotification();
  ResetLanguage();
}

// By now the weak pointers to this object have expired, so USB reports and button events already
// posted do nothing. The watcher is stopped before the listener and the bridge's server, so no new
// arrival is reported during the rest.
UsbDongleController::~UsbDongleController() {
  // A role answer still awaited is read by no one.
  for (uint64_t id : m_RoleTimers) GuiThread::CancelTimer(id);
  if (m_Watching) m_UsbWatcher->stop();
  StopHidListener(m_Options.threadJoinBoundMs);
  m_Bridge->StopSocketServer();
  std::lock_guard<std::mutex> lock(g_InstanceLock);
  // The weak pointer to this controller has expired before its destructor runs. If it still locks,
  // a newer controller has taken the place and must stay published.
  if (g_Instance.expired()) g_Instance.reset();
}

std::vector<std::shared_ptr<ProfileData>> UsbDongleController::Profiles() const {
  return m_Options.shell != nullptr ? m_Options.shell->Profiles() : std::vector<std::shared_ptr<ProfileData>>();
}

// Appends to the list, so it is meant to run once. Two profiles with the same ids give two equal
// entries, which does no harm: IsSupported stops at the first match.
bool UsbDongleController::AddSupportedDevices() {
  for (const std::shared_ptr<ProfileData>& profile : Profiles()) {
    if (!profile || !profile->CheckUsbVidPid()) continue;
    SupportDeviceEntity entity;
    entity.m_Vid = static_cast<int32_t>(profile->UsbVid());
    entity.m_Pid = static_cast<int32_t>(profile->UsbPid());
    kSupportedDevices.push_back(entity);
  }
  return !kSupportedDevices.empty();
}

bool UsbDongleController::registerUSBMatchNotification() {
  if (!m_UsbWatcher) m_UsbWatcher = m_Options.usbWatcher ? m_Options.usbWatcher : MakeDefaultUsbWatcher();
  // The watcher's thread only posts; the controller is looked up on main.
  std::weak_ptr<UsbDongleController> weak = weak_from_this();
  // Builds a watcher callback for a given member function. The device is copied into the task,
  // since the watcher's reference need not last until the main thread gets to it.
  auto post = [weak](void (UsbDongleController::*handler)(const UsbDeviceInfo&)) {
    return [weak, handler](const UsbDeviceInfo& device) {
      const bool posted = GuiThread::Post([weak, handler, device] {
        if (std::shared_ptr<UsbDongleController> self = weak.lock()) ((*self).*handler)(device);
      });
      if (!posted) LOG(LS_WARNING) << "Dongle: a USB report could not reach the main thread";
    };
  };
  // The watch starts before the attached devices are listed: in the other order, a device plugged
  // in between the two would be missed. The list is gone through even when the watch failed, so a
  // dongle already there is still found.
  m_Watching = m_UsbWatcher->start(post(&UsbDongleController::usbDeviceAdded),
                                   post(&UsbDongleController::usbDeviceRemoved));
  if (!m_Watching) LOG(LS_WARNING) << "Dongle: USB arrivals cannot be watched";
  // The devices attached now (a watch reports only later arrivals).
  for (const UsbDeviceInfo& device : m_UsbWatcher->attached()) usbDeviceAdded(device);
  return m_Watching;
}

bool UsbDongleController::IsSupported(uint16_t vid, uint16_t pid) const {
  for (const SupportDeviceEntity& entity : kSupportedDevices) {
    // The 16-bit ids are widened for the comparison, so a profile value above 65535 matches no
    // device.
    if (entity.m_Vid == vid && entity.m_Pid == pid) return true;
  }
  return false;
}

// ---- Detection

void UsbDongleController::usbDeviceAdded(const UsbDeviceInfo& device) {
  QV_DCHECK_ON_GUI_THREAD();
  if (!IsSupported(device.vid, device.pid)) return;
  KRUSBInformation record;
  record.deviceName = SanitizeUsbName(device.name);
  // The location is cleaned here just as in usbDeviceRemoved; if only one side did it, the two
  // texts might differ and the removal would find no record.
  record.locationID = SanitizeUsbName(device.location);
  record.VendorID = device.vid;
  record.ProductID = device.pid;
  // A device attached while the watch started may be listed and reported both.
  for (const KRUSBInformation& known : m_Attached) {
    // Location and ids together identify a device: two dongles of the same model in different
    // ports are both kept, while a second report of the same one ends here without another mount
    // event.
    if (known.locationID == record.locationID && known.VendorID == record.VendorID &&
        known.ProductID == record.ProductID)
      return;
  }
  LOG(LS_INFO) << "Device added.";
  LOG(LS_INFO) << "Device name:" << record.deviceName;
  LOG(LS_INFO) << "Location ID: " << record.locationID;
  // The list gets a copy and the local record is passed on, so a handler that leads to a change of
  // m_Attached cannot invalidate it.
  m_Attached.push_back(record);
  OnDongleMounted(record);
}

void UsbDongleController::usbDeviceRemoved(const UsbDeviceInfo& device) {
  QV_DCHECK_ON_GUI_THREAD();
  if (!IsSupported(device.vid, device.pid)) return;
  const std::string location = SanitizeUsbName(device.location);
  auto it = m_Attached.begin();
  for (; it != m_Attached.end(); ++it) {
    // A removal that carries no location takes the first record with the same ids; with a
    // location, that must match as well.
    if (it->VendorID == device.vid && it->ProductID == device.pid &&
        (location.empty() || it->locationID == location))
      break;
  }
  // Only a device reported as added counts.
  if (it == m_Attached.end()) return;
  // Copied before the erase, which destroys the element, because the log and the unmount handling
  // still need it.
  const KRUSBInformation record = *it;
  m_Attached.erase(it);
  LOG(LS_INFO) << "Device removed. " << record.deviceName;
  LOG(LS_INFO) << "locationID: " << record.locationID;
  OnDongleUnmounted(record);
}

// |record| is used for the log only. Every profile is tested against what is attached and mounted
// now, and each match raises the event once: two matching profiles give two events for one
// arrival.
void UsbDongleController::OnDongleMounted(const KRUSBInformation& record) {
  QV_DCHECK_ON_GUI_THREAD();
  // A handler may drop the last other reference.
  std::shared_ptr<UsbDongleController> self = shared_from_this();
  LOG(LS_INFO) << "OnDongleMounted vid = " << record.VendorID;
  LOG(LS_INFO) << "OnDongleMounted pid = " << record.ProductID;
  // The decision looks at everything attached and mounted now.
  for (const std::shared_ptr<ProfileData>& profile : Profiles()) {
    if (!profile) continue;
    KRUSBInformation fresh;
    if (!ProfileMatchesNow(*profile, &fresh)) continue;
    if (profile->CheckUsbLabel()) {
      // Set before the event is raised, so that a handler can already read the volume name
      // belonging to this profile.
      m_CurrentDongleVolumeName = profile->LabelName();
      fresh.m_DongleVolumeName = profile->LabelName();
    } else {
      m_CurrentDongleVolumeName.clear();
      fresh.m_DongleVolumeName.clear();
    }
    fresh.m_DongleBundlePath.clear();
    m_DongleMountedEvent.Raise(QVariantList{QVariant::fromValue(this)});
  }
}

void UsbDongleController::OnDongleUnmounted(const KRUSBInformation& record) {
  QV_DCHECK_ON_GUI_THREAD();
  std::shared_ptr<UsbDongleController> self = shared_from_this();
  LOG(LS_INFO) << "OnDongleUnmounted vid = " << record.VendorID;
  LOG(LS_INFO) << "OnDongleUnmounted pid = " << record.ProductID;
  // The argument is a list of two with a QString second, the form DecodeDongleUnmount accepts; it
  // answers nullopt for a list of another size or type.
  m_DongleUnmountedEvent.Raise(QVariantList{QVariant::fromValue(this), QString(QLatin1String(""))});
  LOG(LS_INFO) << "raise unmount event";
  // Cleared only after the event, so handlers can still read the name of the volume that went
  // away.
  m_CurrentDongleVolumeName.clear();
  // Both threads end here, so a dongle plugged in again starts them afresh (the
  // reply port free to bind again).
  StopHidListener(m_Options.threadJoinBoundMs);
  m_Bridge->StopSocketServer();
}

// Every check the profile asks for must succeed, and a profile that asks for none never matches.
// If both are asked for and the label is mounted but the ids are absent, the answer is false.
// |record| is filled by the id check alone, so it may be filled although the label failed, and
// stays as it was for a profile that goes by label only.
bool UsbDongleController::ProfileMatchesNow(const ProfileData& profile, KRUSBInformation* record) {
  const bool byLabel = profile.CheckUsbLabel();
  const bool byIds = profile.CheckUsbVidPid();
  if (!byLabel && !byIds) return false;
  const bool labelFound = byLabel && checkingUsbLabelNameFromFileSystem(profile.LabelName());
  const bool idsFound = byIds && GetUSBInfo2(record, profile.UsbVid(), profile.UsbPid());
  return (!byLabel || labelFound) && (!byIds || idsFound);
}

bool UsbDongleController::checkingUsbLabelNameFromFileSystem(const QString& label) const {
  if (label.isEmpty()) return false;
  return !m_Volumes->MountPointOf(label.toStdString()).empty();
}

// Looks for the ids among the devices attached at this moment, not in m_Attached. The first hit
// fills |record|, which may be null when only the answer matters.
bool UsbDongleController::GetUSBInfo2(KRUSBInformation* record, uint32_t vid, uint32_t pid) {
  if (!m_UsbWatcher) return false;
  for (const UsbDeviceInfo& device : m_UsbWatcher->attached()) {
    const std::string name = SanitizeUsbName(device.name);
    LOG(LS_VERBOSE) << "deviceName = " << name << ", vid = " << device.vid << ", pid=" << device.pid;
    if (device.vid != vid || device.pid != pid) continue;
    if (record != nullptr) {
      record->deviceName = name;
      record->locationID = SanitizeUsbName(device.location);
      record->VendorID = device.vid;
      record->ProductID = device.pid;
    }
    return true;
  }
  return false;
}

bool UsbDongleController::scanMountedDongle() {
  QV_DCHECK_ON_GUI_THREAD();
  for (const std::shared_ptr<ProfileData>& profile : Profiles()) {
    if (!profile) continue;
    KRUSBInformation record;
    if (!ProfileMatchesNow(*profile, &record)) continue;
    auto drive = std::make_shared<DriveInfo>();
    drive->pdData = profile;
    // Only a profile that checks the label has a volume to point to; for one that goes by ids the
    // drive is added with its driveUrl left unset.
    if (profile->CheckUsbLabel()) {
      const std::string mountPoint = m_Volumes->MountPointOf(profile->LabelName().toStdString());
      drive->driveUrl = QUrl::fromLocalFile(QString::fromStdString(mountPoint));
      LOG(LS_INFO) << "Add drive: " << drive->driveUrl.toString().toStdString()
                   << ", Mode: " << profile->Mode().toStdString();
    }
    drive->activation = false;
    if (m_Options.shell != nullptr) m_Options.shell->AddDrive(std::move(drive));
  }
  // True says that the scan ran, not that it found a drive.
  return true;
}

void UsbDongleController::ExitSystem() { ShellAlerts::QuitApplication(0); }

// ---- HID commands

std::unique_ptr<HidDevice> UsbDongleController::OpenInterface(uint16_t usagePage) const {
  return OpenDongleInterface(*m_Hid, usagePage);
}

QString UsbDongleController::GetRoleString(int code) { return DongleHidReport::GetRoleString(code); }

void UsbDongleController::GetCheckSum(uint8_t* buf, size_t len) const {
  DongleHidReport::GetCheckSum(buf, len, m_CheckMask);
}

void UsbDongleController::WarnUnsetMaskOnce() {
  // The flag is first only read and is set after the mode check: a call in another mode must not
  // use up the warning. The exchange then lets just one caller log, even if two threads get this
  // far together.
  if (m_CheckMaskSet || m_WarnedUnsetMask.load()) return;
  const QString mode = m_Options.shell != nullptr ? m_Options.shell->m_sDravelinMode() : QString();
  if (!IsBrisola(mode) || m_WarnedUnsetMask.exchange(true)) return;
  LOG(LS_WARNING) << kCheckMaskKey
                  << " is not set: the dongle's commands go out with check mask 0 and may be refused";
}

bool UsbDongleController::GetHidDevice() {
  QV_DCHECK_ON_GUI_THREAD();
  WarnUnsetMaskOnce();
  for (const HidDeviceInfo& info : m_Hid->enumerate(DongleHidReport::kVendorId, DongleHidReport::kProductId))
    LOG(LS_INFO) << "  Product:      " << SanitizeUsbName(info.product);
  // Opened only to see that the command interface answers. It is closed again at once, as each
  // command opens the device for itself.
  std::unique_ptr<HidDevice> device = OpenInterface(DongleHidReport::kCommandUsagePage);
  if (!device) {
    LOG(LS_WARNING) << "unable to open device";
    return false;
  }
  device->close();
  // Calling this again is harmless for the listener: StartHidListener returns at once while one is
  // running.
  StartHidListener();
  m_Bridge->StartSocketServer();
  return true;
}

bool UsbDongleController::TurnOnWifi() {
  std::unique_ptr<HidDevice> device = OpenInterface(DongleHidReport::kCommandUsagePage);
  if (!device) return false;
  const DongleHidReport::Bytes report = DongleHidReport::WifiOnReport();
  // A negative result means failure; zero or more counts as sent.
  const bool sent = device->sendFeatureReport(report) >= 0;
  if (!sent) LOG(LS_WARNING) << "Unable to send a feature report. " << device->lastError();
  device->close();
  return sent;
}

std::unique_ptr<HidDevice> UsbDongleController::SendRoleCommand() {
  WarnUnsetMaskOnce();
  std::unique_ptr<HidDevice> device = OpenInterface(DongleHidReport::kCommandUsagePage);
  if (!device) return nullptr;
  const DongleHidReport::Bytes command = DongleHidReport::GetRoleReport(m_CheckMask);
  if (device->sendFeatureReport(command) < 0) {
    LOG(LS_WARNING) << "Unable to send a feature report. " << device->lastError();
    device->close();
    return nullptr;
  }
  // The device is handed back still open, since the answer is fetched through the same handle;
  // ReadRoleAnswer closes it. Null means that nothing was sent and nothing is left to close.
  return device;
}

QString UsbDongleController::ReadRoleAnswer(HidDevice& device) {
  const QString none = DongleHidReport::GetRoleString(0);
  DongleHidReport::Bytes answer{};  // report id 0
  const int read = device.getFeatureReport(answer);
  if (read < 0) {
    LOG(LS_WARNING) << "Unable to get a feature report.";
    // The error text is taken before close, while the handle it belongs to is still open.
    LOG(LS_WARNING) << device.lastError() << ", " << read;
    device.close();
    return none;
  }
  device.close();
  // The role is byte 1: a shorter answer carries none.
  if (read < 2 || static_cast<size_t>(read) > answer.size()) {
    LOG(LS_WARNING) << "Dongle: get-role answer of " << read << " bytes ignored";
    return none;
  }
  return DongleHidReport::GetRoleString(answer[1]);
}

// Blocks the calling thread for getRoleWaitMs; on the main thread the GUI stands still for that
// time. RequestRole gets the same answer without blocking.
QString UsbDongleController::GetRole() {
  std::unique_ptr<HidDevice> device = SendRoleCommand();
  if (!device) return DongleHidReport::GetRoleString(0);
  // The dongle's time to prepare its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.getRoleWaitMs));
  return ReadRoleAnswer(*device);
}

void UsbDongleController::RequestRole(std::function<void(const QString& role)> done) {
  QV_DCHECK_ON_GUI_THREAD();
  // Shared rather than unique, so that the timer's closure can be copied, as std::function
  // requires of what it holds. If the command fails, |done| runs before RequestRole returns.
  std::shared_ptr<HidDevice> device = SendRoleCommand();
  if (!device) {
    done(DongleHidReport::GetRoleString(0));
    return;
  }
  // The dongle's time to prepare its answer passes on a timer: the GUI loop runs
  // on meanwhile, so the controller may be gone when it ends.
  std::weak_ptr<UsbDongleController> weak = weak_from_this();
  // The id is known only once StartTimer has returned, after the closure was made, so the closure
  // holds a shared cell that is filled afterwards. The timer fires from the GUI loop, hence after
  // this function has stored the id.
  auto id = std::make_shared<uint64_t>(0);
  *id = GuiThread::StartTimer(m_Options.getRoleWaitMs, [weak, id, device, done = std::move(done)] {
    std::shared_ptr<UsbDongleController> self = weak.lock();
    if (self == nullptr) return;
    // Takes the fired timer off the list, so the destructor cancels only those still pending.
    std::erase(self->m_RoleTimers, *id);
    done(ReadRoleAnswer(*device));
  });
  m_RoleTimers.push_back(*id);
}

void UsbDongleController::SetDongleLed(const QString& role, int32_t act) {
  WarnUnsetMaskOnce();
  // Each report goes through a fresh open, as each step of an action is a command
  // of its own.
  for (const DongleHidReport::Bytes& report : DongleHidReport::LedReports(role, act, m_CheckMask))
    SendLedReport(report.data(), report.size());
}

void UsbDongleController::SendLedReport(const uint8_t* bytes, size_t len) {
  std::unique_ptr<HidDevice> device = OpenInterface(DongleHidReport::kCommandUsagePage);
  if (!device) {
    LOG(LS_WARNING) << "Unable to open hid.";
    return;
  }
  LOG(LS_VERBOSE) << "Dongle LED report " << Hex(bytes, len);
  if (device->sendFeatureReport(std::span<const uint8_t>(bytes, len)) < 0)
    LOG(LS_WARNING) << "Unable to send a feature report. " << device->lastError();
  device->close();
}

// ---- Buttons

void UsbDongleController::FireClient(int number) {
  QV_DCHECK_ON_GUI_THREAD();
  const QString label = DongleHidReport::GetRoleString(number);
  const std::shared_ptr<BasicPanelController> panel =
      m_Options.shell != nullptr ? m_Options.shell->GetBasicPanelController() : nullptr;
  if (!panel) {
    LOG(LS_INFO) << "Dongle button " << label.toStdString() << ": no control panel";
    return;
  }
  panel->FireClient(label);
}

// The listener sets |ended| as its last step, so false may also mean a thread that has finished
// but is not joined yet; StartHidListener deals with that case.
bool UsbDongleController::HidListenerRunning() const {
  if (!m_HidListener) return false;
  std::lock_guard<std::mutex> lock(m_HidListener->mutex);
  return !m_HidListener->ended;
}

void UsbDongleController::StartHidListener() {
  if (HidListenerRunning()) return;
  // One that ended on its own (no button interface) is joined before the next.
  if (m_HidThread.joinable()) m_HidThread.join();
  auto state = std::make_shared<ListenerState>();
  state->hid = m_Hid;
  state->readTimeoutMs = m_Options.listenerReadTimeoutMs;
  state->owner = weak_from_this();
  m_HidListener = state;
  // The thread owns a share of the state and takes no |this|. The join above is needed too:
  // assigning to a std::thread that is still joinable calls std::terminate.
  m_HidThread = std::thread([state] { OnHidListener(state); });
}

void UsbDongleController::CancelHidListener() {
  if (!m_HidListener) return;
  std::lock_guard<std::mutex> lock(m_HidListener->mutex);
  // Set under the mutex, so a listener about to pause cannot miss it between its test and its
  // wait. A read in progress is not interrupted: the flag is seen once that read returns, up to
  // one read time-out later.
  m_HidListener->cancelled = true;
  m_HidListener->changed.notify_all();
}

// Cancels the listener and waits at most |boundMs| for it to report its end; a bound of 0 or less
// only looks at the flag. True means that no listener is left, also when none was running. With a
// bound of 100 ms and a read that blocks for 500, the thread is likely to be detached and the
// answer is false.
bool UsbDongleController::StopHidListener(int boundMs) {
  CancelHidListener();
  // Moving the state out leaves m_HidListener null, so a second stop returns at once and a new
  // listener gets a state of its own.
  std::shared_ptr<ListenerState> state = std::move(m_HidListener);
  if (!state) return true;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    ended = state->changed.wait_for(lock, std::chrono::milliseconds(boundMs > 0 ? boundMs : 0),
                                    [&] { return state->ended; });
  }
  if (ended) {
    // Short, as the listener has nothing left to do after setting |ended| but notify and return.
    if (m_HidThread.joinable()) m_HidThread.join();
    return true;
  }
  LOG(LS_ERROR) << "Dongle: the HID listener did not end within " << boundMs << " ms; let go";
  // A std::thread destroyed while joinable ends the process. The detached thread keeps its state
  // alive and leaves its loop when it next sees |cancelled|.
  if (m_HidThread.joinable()) m_HidThread.detach();
  return false;
}

void UsbDongleController::OnHidListener(std::shared_ptr<ListenerState> state) {
  // Linux takes thread names of at most 15 characters, which this one has exactly; a longer one
  // would be refused.
  pthread_setname_np(pthread_self(), "DongleHidListen");
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->cancelled) break;
    }
    // The device is opened for a single read and closed after it, so a dongle that has gone is
    // noticed on the next pass. Without a button interface the thread ends, and the next
    // GetHidDevice can start another.
    std::unique_ptr<HidDevice> device = OpenDongleInterface(*state->hid, DongleHidReport::kButtonUsagePage);
    if (!device) {
      LOG(LS_WARNING) << "Error occur: Hid handle is NULL!";
      break;
    }
    // Zeroed for every read: a short read must not leave an older report's bytes.
    std::array<uint8_t, DongleHidReport::kButtonReportSize> report{};
    const int read = device->readTimeout(report, state->readTimeoutMs);
    if (read < 0) {
      LOG(LS_WARNING) << "Dongle button read failed: " << device->lastError();
      device->close();
      // A device that fails at once would spin the loop: pause one read time-out
      // (a cancel ends the pause).
      std::unique_lock<std::mutex> lock(state->mutex);
      // The predicate is tested before waiting, so a cancel that came during the read ends the
      // pause at once. |lock| is released by the continue, before the loop's head takes the mutex
      // again.
      state->changed.wait_for(lock, std::chrono::milliseconds(state->readTimeoutMs),
                              [&] { return state->cancelled; });
      continue;
    }
    device->close();
    // A read of 0 bytes is a time-out without a report; a report whose first byte is another event
    // is passed over silently.
    if (read == 0 || report[0] != DongleHidReport::kButtonEvent) continue;
    if (static_cast<size_t>(read) < DongleHidReport::kButtonMinBytes ||
        static_cast<size_t>(read) > report.size()) {
      LOG(LS_WARNING) << "Dongle: button report of " << read << " bytes dropped";
      continue;
    }
    const int number = report[2];
    // The weak pointer is only copied here, not locked. Holding a strong one could make this
    // thread the last owner, and the destructor would then wait for the very thread it runs on.
    const std::weak_ptr<UsbDongleController> owner = state->owner;
    if (!GuiThread::Post([owner, number] {
          if (std::shared_ptr<UsbDongleController> self = owner.lock()) self->FireClient(number);
        }))
      LOG(LS_WARNING) << "Dongle: a button event could not reach the main thread";
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  // Both ways out of the loop come here; without this, StopHidListener would wait out its whole
  // bound and detach a thread that is already done.
  state->ended = true;
  state->changed.notify_all();
}

// ---- Texts

void UsbDongleController::ResetLanguage() {
  const QString path = m_Options.featureSetPath.isEmpty()
                           ? ShellResourcePath(QStringLiteral("UI/Default/FeatureSet.dat"))
                           : m_Options.featureSetPath;
  // No feature-set file: the texts keep their English defaults.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  FunConfigReader reader;
  if (!reader.initWithContentsOfFile(path.toStdString())) return;
  if (!reader.ParseConfig()) {
    ShellAlerts::ShowError(QStringLiteral("Open config"), 200, QStringLiteral("XML format error"));
    return;
  }
  struct Entry {
    // A pointer to member names the field to fill, so one loop serves all the texts; a new text
    // needs a field in Texts and a row here.
    std::string WifiUtilityBridge::Texts::*text;
    const char* control;
    const char* defaultKey;
    const char* english;
  };
  static const Entry kEntries[] = {
      {&WifiUtilityBridge::Texts::ok, "MESSAGEBOX_OK", "OK", "Ok"},
      {&WifiUtilityBridge::Texts::warning, "WARNING", "WARNING", "Warning"},
      {&WifiUtilityBridge::Texts::failToGetWifiList, "FAIL_TO_GET_WIFI_LIST", "FAIL_TO_GET_WIFI_LIST",
       "Failed to get WiFi list!"},
  };
  GUIService* language = GUIService::GetDefaultGUIService();
  WifiUtilityBridge::Texts texts;
  for (const Entry& entry : kEntries) {
    const std::string key = reader.stringForAttribute(entry.control, kTextsSection, entry.defaultKey);
    const QString text =
        language == nullptr
            ? QString::fromUtf8(entry.english)
            : language->getLanguageString(QString::fromStdString(key), QLatin1String(kTextsSection),
                                          QString::fromUtf8(entry.english));
    // Null when the language file does not parse (presented there): the default.
    if (!text.isNull()) texts.*entry.text = text.toStdString();
  }
  // Handed over in one go after the loop, so the bridge does not see a half-filled set.
  m_Bridge->setTexts(texts);
}
