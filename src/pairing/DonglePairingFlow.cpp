/*
 * Takes a pairing dongle from binding to a login at the receiver, with m_FlowStatus as the state
 * that links the steps. BindDongle settles the mode and drive and loads config.cfg; WifiConnect
 * moves the Wi-Fi over, by a background scan or through the dongle's utility; ServerConnect looks
 * for the saved device name and logs in. Finds of the scan thread and of the discovery are posted
 * to main and tested there against the status and a scan or round number. Time-outs, failures and
 * a removal set m_Exception first and kException after it, which the waiting loops also watch.
 */
#include "pairing/DonglePairingFlow.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DriveInfo.h"
#include "app/GuiThread.h"
#include "app/LoginErrorText.h"
#include "app/OVCServer.h"
#include "app/ProfileData.h"
#include "app/QVSystem.h"
#include "app/ReceiverFacade.h"
#include "app/ScanStatus.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/UserDefaults.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/IniFile.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingConfigFile.h"
#include "pairing/PairingDongle.h"
#include "pairing/UsbPairingDongle.h"
#include "pairing/wifi/QVWlanObserver.h"
#include "pairing/wifi/WlanObserver.h"
#include "pairing/wifi/wifiService.h"
#include "platform/Ipv4Watcher.h"
#include "platform/WifiBackend.h"
#include "player/QVPlayerConfiguration.h"

namespace {

constexpr char kFlowMasked[] = "****";
constexpr char kFlowMountedHandler[] = "DonglePairingFlow.OnDongleMounted";
constexpr char kFlowUnmountedHandler[] = "DonglePairingFlow.OnDongleUnmounted";
constexpr char kFlowActivationProfileNo[] = "ActivationProfileNo";
constexpr char kFlowActivationDrive[] = "ActivationDrive";
constexpr size_t kFlowValueBytes = 512;

// config.cfg keys as read, and as written (the router name with a lower-case p,
// as every writer of the format makes it; keys compare without regard to case).
constexpr const char* kFlowReadKeys[5] = {"PairingName1", "PairingQrxMac1", "PairingRouterName1",
                                      "PairingRouterMac1", "PairingRouterWord1"};
constexpr const char* kFlowWriteKeys[5] = {"PairingName1", "PairingQrxMac1", "pairingRouterName1",
                                       "PairingRouterMac1", "PairingRouterWord1"};
// The result tables share the index of the key arrays, so a logged code names the key that failed:
// for PairingRouterMac1 (index 3) a missing key gives 5.51, an unreadable value 5.52 and a failed
// write 8.52. Keep all five arrays in the same order.
constexpr double kFlowKeyMissing[5] = {5.21, 5.31, 5.41, 5.51, 5.61};
constexpr double kFlowKeyUnreadable[5] = {5.22, 5.32, 5.42, 5.52, 5.62};
constexpr double kFlowKeyWriteFailed[5] = {8.22, 8.32, 8.42, 8.52, 8.64};
constexpr double kFlowSaveOk = 0;
constexpr double kFlowSaveCreated = 1;
constexpr double kFlowSaveNotCreated = 2;
constexpr double kFlowSaveNotEnciphered = 3.62;
constexpr double kFlowSaveNotOpened = 7.1;

// "%f" prints six decimals, so 5.21 is logged as 5.210000 and 0 as 0.000000.
std::string FlowResultText(double code) { return QString::asprintf("%f", code).toStdString(); }

bool FlowSameMode(const QString& a, const char* b) {
  return a.compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::shared_ptr<DonglePairingFlow> DonglePairingFlow::Create(DonglePairingFlowOptions options) {
  // Set-up has two steps because Init calls shared_from_this, which works only once a shared_ptr
  // owns the object; inside the constructor it would throw. When Init fails, the half-built flow
  // is destroyed here and the caller gets null.
  std::shared_ptr<DonglePairingFlow> flow(new DonglePairingFlow(std::move(options)));
  if (!flow->Init()) return nullptr;
  return flow;
}

// The other members are built from m_Options, so it must be declared before them in the class:
// members are initialised in declaration order, not in the order of this list.
DonglePairingFlow::DonglePairingFlow(DonglePairingFlowOptions options)
    : m_Options(std::move(options)),
      m_Host(m_Options.shell),
      m_Facade(m_Options.facade),
      m_Defaults(m_Options.defaults),
      m_AddressWatch(m_Options.watcher ? std::move(m_Options.watcher) : MakeDefaultIpv4Watcher()),
      m_DongleBundleName(m_Options.bundleName + QStringLiteral(".app")) {
  QV_CHECK(m_Host != nullptr);
  // Empty options get the application's own objects here, so later code calls setAutoPlayEnable
  // and joinerId without a test. The options makeController, cipherKey, cipherAvailable and
  // testerPassword stay empty and are tested where they are used.
  if (!m_Options.setAutoPlayEnable) {
    m_Options.setAutoPlayEnable = [](bool enable) { AppSetting::defaultSetting()->setAutoPlayEnable(enable); };
  }
  if (!m_Options.joinerId) m_Options.joinerId = [] { return AppSetting::defaultSetting()->JoinerID(); };
  if (m_Defaults == nullptr) m_Defaults = UserDefaults::standardUserDefaults();
  if (m_Facade == nullptr) {
    m_Facade = std::make_shared<DefaultReceiverFacade>(QVSystem::defaultQVSystem(), OVCServer::defaultOVCServer());
  }
}

bool DonglePairingFlow::Init() {
  // The service and the scan thread end before the observer, so |this| outlives
  // every call.
  m_Observer = std::make_unique<WlanObserver>(
      [this](const QVariant& event, QVariant& data) { OnNetworkChanged(event, data); });
  m_WifiService = wifi::wifiService::Open(m_Options.backend, m_Observer.get());
  if (m_WifiService == nullptr) return false;
  // Pinned: a report that outlasts the destructor's removal holds the flow until it
  // ends, so the flow may then go on that report's thread.
  m_Registered = m_Facade->AddSharedBelongingsObserver(shared_from_this());
  return true;
}

DonglePairingFlow::~DonglePairingFlow() {
  if (m_Registered) m_Facade->RemoveBelongingsObserver(this);
  GuiThread::CancelTimer(m_Timer_connected_wifi);
  CancelConnectingStep();
  m_MountedSubscription.Reset();
  m_UnmountedSubscription.Reset();
  // The scan thread uses this object and m_WifiService, so it is told to stop and joined before
  // the service goes. Destroying a std::thread that is still joinable would end the process.
  CancelScanThread();
  JoinScanThread();
  EndAddressWatch();
  m_WifiService.reset();
  m_Observer.reset();
}

std::shared_ptr<KRDongleController> DonglePairingFlow::DongleController() {
  return m_DongleController != nullptr ? m_DongleController->ShellController() : nullptr;
}

// ---- Status

void DonglePairingFlow::setFlowStatus(int32_t status) {
  if (!GuiThread::IsGuiThread()) {
    // Every change is raised on main: handlers touch windows.
    std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
    // The caller returns before the change is made: off the main thread, FlowStatus still gives
    // the old value right after this call. The weak pointer lets a queued change lapse when the
    // flow is gone.
    GuiThread::Post([weak, status] {
      if (auto self = weak.lock()) self->setFlowStatus(status);
    });
    return;
  }
  int32_t old = m_FlowStatus.load();
  // kWifiConnected counts only while a change is under way. If the time-out has already set
  // kException, a success that comes afterwards must not bring the flow back to life.
  if (status == kWifiConnected && old != kWifiSearching && old != kWifiConnecting) {
    // The change already ended (its time-out, a removal): a late result is stale.
    if (old != kWifiConnected) LOG(LS_WARNING) << "Dongle - step2 - a late Wi-Fi result is dropped";
    return;
  }
  // Setting the status it already has raises nothing, so handlers see real changes only.
  old = m_FlowStatus.exchange(status);
  if (old == status) return;
  // The timer survives the step from kWifiSearching to kWifiConnecting, so one period covers both;
  // each other status ends it.
  if (status != kWifiSearching && status != kWifiConnecting) CancelWifiTimeout();
  RaiseStatus(old, status);
}

// Needs a living shared owner: shared_from_this throws once the last one is gone, so the
// destructor must not change the status. Handlers get the flow's address, the old status and the
// new one, in that order.
void DonglePairingFlow::RaiseStatus(int32_t old, int32_t status) {
  // Handlers may drop the owner's hold (a removal ends the application).
  std::shared_ptr<DonglePairingFlow> self = shared_from_this();
  m_FlowStatusChanged.Raise(QVariantList{QVariant::fromValue(static_cast<const void*>(this)), old, status});
}

bool DonglePairingFlow::ModeIs(const char* mode) const { return FlowSameMode(m_Host->m_sDravelinMode(), mode); }

// ---- Binding

void DonglePairingFlow::BindDongle(std::function<void()> bound) {
  // The callback bound runs before this returns, on success and on failure alike, except in
  // Brisola mode: there it waits for the role answer, and it is dropped if the flow has gone by
  // then.
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "Dongle - step1 - BindDongle";
  m_DongleController = m_Options.makeController ? m_Options.makeController(m_DongleBundleName)
                                                : MakeShellPairingDongle(m_DongleBundleName, m_Host);
  if (m_DongleController == nullptr) {
    LOG(LS_WARNING) << "Dongle - step1 - BindDongle fail";
    m_Host->setM_sDravelinMode(QStringLiteral("Normal_MultiSaved"));
    if (bound) bound();
    return;
  }
  // Subscribed before the scan, so that a removal during it already reaches the flow. The handlers
  // capture a bare this, which is why the destructor resets both subscriptions.
  m_MountedSubscription = m_DongleController->DongleMounted().AddHandler(
      this, kFlowMountedHandler, [this](const QVariant& argument) { OnDongleMounted(argument); });
  m_UnmountedSubscription = m_DongleController->DongleUnmounted().AddHandler(
      this, kFlowUnmountedHandler, [this](const QVariant& argument) { OnDongleUnmounted(argument); });
  if (!m_DongleController->scanMountedDongle()) {
    LOG(LS_WARNING) << "Dongle - step1 - BindDongle fail";
    LOG(LS_WARNING) << "Dongle - step1 - scanMountedDongle is fail";
    m_Host->setM_sDravelinMode(QStringLiteral("Normal_MultiSaved"));
    if (bound) bound();
    return;
  }
  // An accepted hand-off has already set the mode, profile and drive. Otherwise they come from the
  // drive pool, and without a matching drive the mode is Normal_MultiSaved.
  if (!TakeHandOff()) {
    m_Host->setM_sDravelinMode(SearchCurrentMode());
    if (ModeIs("Tamsink") || ModeIs("Brisola")) {
      // GetDriveName walks the pool in the same order as SearchCurrentMode, so on an unchanged
      // pool it returns the very drive whose mode was just found.
      m_DongleController->setDongleDrive(GetDriveName(m_Host->m_sDravelinMode()));
      SetDriveActivation(m_DongleController->DongleDrive(), 1);
      for (const std::shared_ptr<DriveInfo>& drive : m_Host->Drives()) {
        if (drive != nullptr && drive->driveUrl == m_DongleController->DongleDrive()) {
          m_Host->setM_pdProfile(drive->pdData);
        }
      }
    }
  }
  const QString mode = m_Host->m_sDravelinMode();
  LOG(LS_INFO) << "Current Dravelin Mode: " << mode.toStdString();
  // SearchCurrentMode answers Brisola, Tamsink or Normal_MultiSaved, so Normal and
  // Tamsink_MultiSaved come from a hand-off's profile. The two Normal modes start with a fresh
  // profile; plain Normal leaves the auto-play setting alone. A mode outside this list goes
  // straight on to the read.
  if (ModeIs("Normal")) {
    m_Host->setM_pdProfile(std::make_shared<ProfileData>());
  } else if (ModeIs("Normal_MultiSaved")) {
    m_Host->setM_pdProfile(std::make_shared<ProfileData>());
    m_Options.setAutoPlayEnable(true);
  } else if (ModeIs("Tamsink") || ModeIs("Tamsink_MultiSaved")) {
    m_Options.setAutoPlayEnable(true);
  } else if (ModeIs("Brisola")) {
    m_Options.setAutoPlayEnable(true);
    m_DongleController->GetHidDevice();
    m_DongleController->TurnOnWifi();
    // The rest follows the dongle's answer; the loop runs on meanwhile, so the
    // flow may be gone or the dongle removed by then.
    std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
    m_DongleController->RequestRole([weak, bound = std::move(bound)](const QString& role) {
      std::shared_ptr<DonglePairingFlow> self = weak.lock();
      if (self == nullptr) return;
      if (self->FlowStatus() == kException) {
        LOG(LS_WARNING) << "Dongle - step1 - the dongle went while its role was read; binding ends";
      } else {
        self->m_Host->setM_sRole(role);
        self->ReadBoundPairing();
      }
      if (bound) bound();
    });
    return;
  }
  ReadBoundPairing();
  if (bound) bound();
}

void DonglePairingFlow::ReadBoundPairing() {
  const std::shared_ptr<ProfileData> profile = m_Host->m_pdProfile();
  m_DongleController->setCurrentDongleVolumeName(profile != nullptr ? profile->LabelName() : QString());
  // Has to be set before ConfigFilePath, which puts the drive's root in front. With the drive at
  // /Volumes/KEY and a ConfigPath of /Cfg the file is /Volumes/KEY/Cfg/config.cfg; without a
  // profile it is /Volumes/KEY/config.cfg.
  m_PairingCfgPath = (profile != nullptr ? profile->ConfigPath() : QString()) + QStringLiteral("/config.cfg");
  const QString path = ConfigFilePath();
  const PairingFileKind kind = path.isEmpty() ? PairingFileKind::kMissing : KindOfPairingFile(path.toStdString());
  // No file is a normal case, a dongle that holds no pairing yet: the result is kReadOk, but the
  // status is not moved to kBound and the saved-data mark is cleared. An empty path, meaning no
  // usable drive, is treated alike.
  if (kind == PairingFileKind::kMissing) {
    LOG(LS_INFO) << "Dongle - step1 - config.cfg do not exist";
    LOG(LS_INFO) << "Dongle - step1 - result = " << FlowResultText(kReadOk);
    m_LastReadResult = kReadOk;
    m_Host->setM_SavedDataExist(false);
    return;
  }
  const double result = ReadConfigFile(path);
  m_LastReadResult = result;
  // Comparing doubles with == works here because the results are constants handed on unchanged,
  // never calculated.
  if (result == kReadOk) {
    setFlowStatus(kBound);
    m_Host->setM_SavedDataExist(true);
    LOG(LS_INFO) << "Dongle - step1 - Read config.cfg success";
    LOG(LS_INFO) << "BindDongle - result = " << FlowResultText(result);
    return;
  }
  LOG(LS_WARNING) << "Dongle - step1 - Read config.cfg fail";
  LOG(LS_WARNING) << "Dongle - step1 - result = " << FlowResultText(result);
  // Just one result deletes the file: kUndecipherable, where the cipher works but the password
  // does not decipher. With the cipher unavailable the same file may still be readable later, so
  // it stays, as it does after a missing key or a failed open.
  if (result == kCipherUnavailable) {
    LOG(LS_ERROR) << "Dongle - step1 - the pairing cipher is unavailable; the pairing data is kept";
  } else if (result == kUndecipherable) {
    DeviceDeleteFromDongle();
    ShellAlerts::ShowModal(
        {QStringLiteral("Warning"),
         QStringLiteral("Unable to identify pairing data, please pair with the receiver again."),
         {}});
    LOG(LS_WARNING) << "Dongle - step1 - delete pairing data";
  }
}

bool DonglePairingFlow::TakeHandOff() {
  const bool haveIndex = m_Defaults->contains(QString::fromLatin1(kFlowActivationProfileNo));
  const bool haveDrive = m_Defaults->contains(QString::fromLatin1(kFlowActivationDrive));
  if (!haveIndex && !haveDrive) return false;
  const QVariant indexValue = m_Defaults->objectForKey(QString::fromLatin1(kFlowActivationProfileNo));
  const QUrl drive(m_Defaults->stringForKey(QString::fromLatin1(kFlowActivationDrive)));
  // Read once: gone whether or not they are usable.
  m_Defaults->removeObjectForKey(QString::fromLatin1(kFlowActivationProfileNo));
  m_Defaults->removeObjectForKey(QString::fromLatin1(kFlowActivationDrive));
  m_Defaults->synchronize();
  bool isNumber = false;
  const qlonglong index = indexValue.toLongLong(&isNumber);
  const std::vector<std::shared_ptr<ProfileData>> profiles = m_Host->Profiles();
  // With three profiles the indexes 0 to 2 are accepted. The test for a negative index comes
  // before the cast to size_t below, which would turn -1 into a huge number.
  if (!haveIndex || !isNumber || index < 0 || index >= static_cast<qlonglong>(profiles.size())) {
    LOG(LS_WARNING) << "Dongle - step2 - the launch hand-off names no profile; not used";
    return false;
  }
  // Only a drive of the pool, and then the pool's own URL: the hand-off must not
  // aim the pairing file's reads, writes and deletes anywhere else.
  constexpr QUrl::FormattingOptions kSame = QUrl::StripTrailingSlash | QUrl::NormalizePathSegments;
  QUrl pooled;
  for (const std::shared_ptr<DriveInfo>& d : m_Host->Drives()) {
    if (d != nullptr && d->driveUrl.isLocalFile() && drive.isLocalFile() &&
        d->driveUrl.adjusted(kSame) == drive.adjusted(kSame)) {
      pooled = d->driveUrl;
      break;
    }
  }
  // Until this test has passed nothing in the host or the controller is changed, so a refused
  // hand-off leaves BindDongle free to search the pool as if there had been none.
  if (pooled.isEmpty()) {
    LOG(LS_WARNING) << "Dongle - step2 - the launch hand-off names no dongle drive; not used";
    return false;
  }
  const std::shared_ptr<ProfileData> profile = profiles[static_cast<size_t>(index)];
  m_Host->setM_pdProfile(profile);
  m_Host->setM_sDravelinMode(profile != nullptr ? profile->Mode() : QString());
  m_DongleController->setDongleDrive(pooled);
  SetDriveActivation(pooled, 1);
  return true;
}

// The outer loop runs over the modes, so the mode outranks the position in the pool: with a
// Tamsink drive first and a Brisola drive second the answer is Brisola.
QString DonglePairingFlow::SearchCurrentMode() {
  const std::vector<std::shared_ptr<DriveInfo>> drives = m_Host->Drives();
  for (const char* wanted : {"Brisola", "Tamsink"}) {
    for (const std::shared_ptr<DriveInfo>& drive : drives) {
      if (drive == nullptr || drive->pdData == nullptr) continue;
      const ProfileData& p = *drive->pdData;
      LOG(LS_INFO) << "Search " << wanted << " Label Name: " << p.LabelName().toStdString()
                   << ", Mode: " << p.Mode().toStdString();
      if (FlowSameMode(p.Mode(), wanted)) {
        LOG(LS_INFO) << "Found " << wanted << " Label Name: " << p.LabelName().toStdString()
                     << ", Mode: " << p.Mode().toStdString();
        return QString::fromLatin1(wanted);
      }
    }
  }
  return QStringLiteral("Normal_MultiSaved");
}

// The first drive of that mode wins. With none the URL is empty, which ConfigFilePath turns into
// an empty path.
QUrl DonglePairingFlow::GetDriveName(const QString& mode) {
  for (const std::shared_ptr<DriveInfo>& drive : m_Host->Drives()) {
    if (drive != nullptr && drive->pdData != nullptr &&
        drive->pdData->Mode().compare(mode, Qt::CaseInsensitive) == 0) {
      return drive->driveUrl;
    }
  }
  return QUrl();
}

// Marks the pool's own shared record, so the pool sees the change too. The second argument is
// ignored: the call can switch a drive on but not off. URLs are compared exactly here, so callers
// pass one taken from the pool.
void DonglePairingFlow::SetDriveActivation(const QUrl& drive, int /*act*/) {
  for (const std::shared_ptr<DriveInfo>& d : m_Host->Drives()) {
    if (d != nullptr && d->driveUrl == drive) {
      d->activation = true;
      return;
    }
  }
}

QString DonglePairingFlow::ConfigFilePath() const {
  if (m_DongleController == nullptr) return {};
  // Only inside a mounted drive: no drive must not mean the root's config.cfg.
  const QUrl drive = m_DongleController->DongleDrive();
  if (!drive.isLocalFile()) return {};
  QString root = drive.toLocalFile();
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  if (root.isEmpty()) return {};
  return root + m_PairingCfgPath;
}

// Asked for anew at each read and save. Both directions go through here, since a password
// enciphered under one key does not decipher under another.
PairingCipherKey DonglePairingFlow::CipherKey() const {
  return m_Options.cipherKey.has_value() ? *m_Options.cipherKey : PairingCipherKey::FromUserDefaults(*m_Defaults);
}

bool DonglePairingFlow::CipherAvailable() const {
  return m_Options.cipherAvailable ? m_Options.cipherAvailable() : PairingCipherAvailable();
}

// All or nothing: the five members are assigned at the very end, after each value was read and the
// password deciphered. Any earlier return leaves the previous pairing in memory as it was.
double DonglePairingFlow::ReadConfigFile(const QString& path) {
  const std::string file = path.toStdString();
  if (KindOfPairingFile(file) != PairingFileKind::kRegular) {
    LOG(LS_WARNING) << "Error at open cfg file: not a regular file";
    return kNotOpened;
  }
  // Read only: a read writes nothing back to the dongle.
  IniFile* ini = ini_openFile(file.c_str(), "r");
  if (ini == nullptr) {
    LOG(LS_WARNING) << "Error at open cfg file: " << file;
    return kNotOpened;
  }
  QString values[5];
  double result = kReadOk;
  if (ini_findHeading(ini, "Config") != 0) {
    result = kNoHeading;
  } else {
    // Stops at the first failure, so the result names the first bad key in array order. There is
    // no return inside the loop, because the file still has to be closed below.
    for (int i = 0; i < 5 && result == kReadOk; ++i) {
      char value[kFlowValueBytes];
      if (ini_findKey(ini, kFlowReadKeys[i]) != 0) {
        result = kFlowKeyMissing[i];
      } else if (ini_readValue(ini, value, sizeof value) < 0) {
        result = kFlowKeyUnreadable[i];
      } else {
        const QByteArray bytes(value);
        // Invalid bytes are refused instead of converted: fromUtf8 would quietly put replacement
        // characters in, and a name changed that way would not match the router or the receiver.
        if (!IsValidUtf8(bytes)) {
          result = kFlowKeyUnreadable[i];
        } else {
          values[i] = QString::fromUtf8(bytes);
        }
      }
    }
  }
  ini_closeFile(ini);
  if (result != kReadOk) return result;
  LOG(LS_INFO) << "Dongle - step1 - Passwd_enc = " << kFlowMasked;
  std::optional<QString> clear;
  try {
    clear = DESDecrypt(values[4], CipherKey());
  } catch (const std::exception& e) {
    LOG(LS_WARNING) << "Dongle - step1 - Passwd_enc Decrypt fail";
    LOG(LS_WARNING) << "Dongle - step1 - Exception = " << e.what();
    // A code of its own, different from kUndecipherable, so an exception in the cipher does not
    // make ReadBoundPairing delete the file.
    return 5.64;
  }
  // An empty result alone does not tell a wrong password text from a cipher that cannot run. The
  // distinction matters because kUndecipherable costs the user the saved pairing.
  if (!clear.has_value()) return CipherAvailable() ? kUndecipherable : kCipherUnavailable;
  m_DeviceName = values[0];
  m_DeviceMac = values[1];
  m_RouterName = values[2];
  m_RouterMac = values[3];
  m_RouterPassword = std::move(*clear);
  return kReadOk;
}

bool DonglePairingFlow::SaveToDongle() {
  QV_DCHECK_ON_GUI_THREAD();
  const QString path = ConfigFilePath();
  if (path.isEmpty()) {
    LOG(LS_WARNING) << "DongleFlowController - SaveToDongle - no dongle drive";
    return false;
  }
  const std::string file = path.toStdString();
  double result = kFlowSaveOk;
  // A missing file is created before the password is enciphered, so a failure after this point can
  // leave the new file behind without the pairing in it.
  if (KindOfPairingFile(file) == PairingFileKind::kMissing) {
    LOG(LS_INFO) << "DongleFlowController - SaveToDongle - result = " << FlowResultText(kFlowSaveCreated);
    if (!CreatePairingFileIfMissing(file)) {
      LOG(LS_WARNING) << "DongleFlowController - SaveToDongle - result = " << FlowResultText(kFlowSaveNotCreated);
      return false;
    }
    result = kFlowSaveCreated;
  }
  // Enciphered before the file is edited, so a cipher failure leaves the values already stored in
  // it untouched.
  const std::optional<QString> word = DESEncrypt(m_RouterPassword, CipherKey());
  LOG(LS_INFO) << "DongleFlowController - SaveToDongle-pwd_enc = " << kFlowMasked;
  if (!word.has_value()) {
    LOG(LS_WARNING) << "DongleFlowController - SaveToDongle - result = " << FlowResultText(kFlowSaveNotEnciphered);
    return false;
  }
  // The order must match kFlowWriteKeys, and the encoding must be the UTF-8 that ReadConfigFile
  // insists on.
  const QByteArray values[5] = {m_DeviceName.toUtf8(), m_DeviceMac.toUtf8(), m_RouterName.toUtf8(),
                                m_RouterMac.toUtf8(), word->toUtf8()};
  double failed = kFlowSaveOk;
  const bool written = EditPairingFile(file, [&](IniFile* ini) {
    ini_findHeading(ini, "Config");
    for (int i = 0; i < 5; ++i) {
      ini_findKey(ini, kFlowWriteKeys[i]);
      if (ini_writeValue(ini, values[i].constData()) != 0) {
        failed = kFlowKeyWriteFailed[i];
        return false;
      }
    }
    return true;
  });
  // If the callback noted a failed write, that code is logged, for instance 8.42 for the router
  // name at index 2. If the edit failed without one, the result is 7.1. A new file that was
  // written well keeps result 1.
  if (!written) result = failed != kFlowSaveOk ? failed : kFlowSaveNotOpened;
  LOG(LS_INFO) << "DongleFlowController - SaveToDongle - result = " << FlowResultText(result);
  return written;
}

bool DonglePairingFlow::DeviceDeleteFromDongle() {
  return DeletePairingFile(ConfigFilePath());
}

// ---- The Wi-Fi change

bool DonglePairingFlow::WifiConnect(ShellWindow* window) {
  QV_DCHECK_ON_GUI_THREAD();
  m_CurrentWindow = window;
  // The one case that answers false. True means just that the change has started; how it ends is
  // told through the status.
  if (m_Host->m_bGetListFail()) {
    m_Host->SetWifiDiscoveryFlowStatus(kStandby);
    setFlowStatus(kStandby);
    return false;
  }
  // A new change: an earlier one's success must not end this one's scan.
  connected = false;
  CancelScanThread();
  CancelConnectingStep();
  m_BrisolaChange = false;
  // Set before the scan thread starts, because OnNetworkChanged ignores network lists in any other
  // status.
  setFlowStatus(kWifiSearching);
  ArmWifiTimeout();
  // Here the dongle's utility makes the change, so there is no scan and DiscoveryWifi says nothing
  // about this attempt. m_BrisolaChange records that for the time-out, which has to choose a
  // reason.
  if (ModeIs("Brisola") && m_DongleController != nullptr && m_DongleController->isWifiReady()) {
    m_BrisolaChange = true;
    setFlowStatus(kWifiConnecting);
    if (FlowStatus() != kWifiConnecting) return true;  // a handler moved the flow on
    AfterConnectingShown([this] { RequestUtilityConnect(); });
    return true;
  }
  // The old thread must have ended before the next lines clear m_ScanCancelled, or it could miss
  // its cancellation and run on. Assigning to a std::thread that is still joinable would also end
  // the process. This can hold up main until a scan in progress is done.
  JoinScanThread();
  const uint64_t scan = ++m_CurrentScan;
  {
    // The router name is copied under the lock, so network reports on another thread use this copy
    // and not m_RouterName, which main may change.
    std::lock_guard<std::mutex> lock(m_ScanMutex);
    m_ScanCancelled = false;
    m_ScanRouterName = m_RouterName;
    m_APssid.clear();
  }
  m_wifiScanFound = false;
  DiscoveryWifi = false;
  m_wifiScanThread = std::thread(&DonglePairingFlow::ScanNetworkInBackground, this, scan, m_Options.scanRoundMs);
  return true;
}

// Sends the request and does not wait for its result. Until kWifiConnected is set from outside
// this method, the time-out armed by WifiConnect is what bounds the change.
void DonglePairingFlow::RequestUtilityConnect() {
  const std::optional<QString> word = DESEncrypt(m_RouterPassword, CipherKey());
  if (!word.has_value()) {
    // Without its password the utility could only fail the change later.
    LOG(LS_ERROR) << "Dongle - step2 - the password cannot be enciphered for the Wi-Fi utility";
    m_Exception = kWifiChangeFailed;
    setFlowStatus(kException);
    return;
  }
  if (m_DongleController == nullptr) return;
  LOG(LS_INFO) << "Dongle - step2 - request the Wi-Fi utility's connect, pwd = " << kFlowMasked;
  m_DongleController->RequestConnect2Ap(m_RouterName.toUtf8().toStdString(), word->toUtf8().toStdString(), "1");
}

// At most one step is pending, since a new one cancels the last. With a delay of 0 or less the
// step runs inside this call, so the status may have moved on by the time it returns. In the
// delayed case self is held while the step runs, which keeps the bare this captured in it valid.
void DonglePairingFlow::AfterConnectingShown(std::function<void()> step) {
  CancelConnectingStep();
  if (m_Options.connectingPaintMs <= 0) {
    step();
    return;
  }
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  m_Timer_connecting_step = GuiThread::StartTimer(m_Options.connectingPaintMs, [weak, step = std::move(step)] {
    auto self = weak.lock();
    if (self == nullptr) return;
    self->m_Timer_connecting_step = 0;
    // A time-out, a removal or a new change moved the flow on meanwhile.
    if (self->FlowStatus() != kWifiConnecting) return;
    step();
  });
}

void DonglePairingFlow::CancelConnectingStep() {
  GuiThread::CancelTimer(m_Timer_connecting_step);
  m_Timer_connecting_step = 0;
}

void DonglePairingFlow::ScanNetworkInBackground(uint64_t scan, int roundMs) {
  pthread_setname_np(pthread_self(), "DongleWifiScan");
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_ScanMutex);
      // The wait comes first, so with rounds of 1000 ms the first scan is asked for after one
      // second. The predicate also catches a cancel made before the wait began and ignores
      // spurious wake-ups.
      m_ScanWake.wait_for(lock, std::chrono::milliseconds(roundMs), [this] { return m_ScanCancelled; });
      if (m_ScanCancelled) return;
    }
    DiscoveryWifi = false;
    if (connected) return;
    m_WifiService->RequestNetworkScan();
    // OnNetworkChanged sets this flag. A report that arrives after this test is not lost: the next
    // round sees it, after one more scan.
    if (m_wifiScanFound) break;
  }
  // The thread changes no status itself. It posts its scan number, by which main can tell this
  // find from one of a cancelled scan.
  GuiThread::Post([weak, scan] {
    if (auto self = weak.lock()) self->OnAccessPointFound(scan);
  });
}

void DonglePairingFlow::OnNetworkChanged(const QVariant& event, QVariant& data) {
  if (event.toInt() != wifi::kWlanListRebuilt || FlowStatus() != kWifiSearching) return;
  LOG(LS_INFO) << "OnNetworkChanged";
  // Held over both loops, because main writes m_ScanRouterName and reads m_APssid under the same
  // lock. The map has the SSID as key and the BSSID as value.
  std::lock_guard<std::mutex> lock(m_ScanMutex);
  const QVariantMap networks = data.toMap();
  for (auto it = networks.cbegin(); it != networks.cend(); ++it) {
    LOG(LS_INFO) << "get bssid:" << it.value().toString().remove(QLatin1Char(':')).toStdString()
                 << ", ssid:" << it.key().toStdString();
  }
  for (auto it = networks.cbegin(); it != networks.cend(); ++it) {
    // The saved name is compared without regard to case, but the spelling found on the air is what
    // gets stored and later connected to, since SSIDs themselves are case-sensitive. An empty
    // saved name matches nothing.
    if (!m_ScanRouterName.isEmpty() && it.key().compare(m_ScanRouterName, Qt::CaseInsensitive) == 0) {
      LOG(LS_INFO) << "Find router ssid";
      m_APssid = it.key();
      DiscoveryWifi = true;
      m_wifiScanFound = true;
      break;
    }
  }
}

void DonglePairingFlow::OnAccessPointFound(uint64_t scan) {
  // The number drops a find that was already queued when its scan was cancelled; the status drops
  // one that comes after a time-out or a removal.
  if (scan != m_CurrentScan.load() || FlowStatus() != kWifiSearching) return;
  QString ssid;
  {
    std::lock_guard<std::mutex> lock(m_ScanMutex);
    ssid = m_APssid;
  }
  setFlowStatus(kWifiConnecting);
  AfterConnectingShown([this, ssid] { Connect2AP(ssid); });
  LOG(LS_INFO) << "m_wifiScanFound";
}

void DonglePairingFlow::CancelScanThread() {
  // The new number makes a queued find stale even when the thread has already ended. The flag is
  // set under the lock so that the wake-up cannot fall between the thread's test and its sleep.
  // This does not wait for the end; JoinScanThread does.
  ++m_CurrentScan;
  std::lock_guard<std::mutex> lock(m_ScanMutex);
  m_ScanCancelled = true;
  m_ScanWake.notify_all();
}

void DonglePairingFlow::JoinScanThread() {
  // The thread never waits for main; a scan in progress ends within its own bound.
  if (m_wifiScanThread.joinable()) m_wifiScanThread.join();
}

void DonglePairingFlow::ArmWifiTimeout() {
  // Ends an earlier attempt's timer, so it cannot fire into the new one.
  GuiThread::CancelTimer(m_Timer_connected_wifi);
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  m_Timer_connected_wifi = GuiThread::StartTimer(m_Options.wifiTimeoutMs, [weak] {
    if (auto self = weak.lock()) self->onTick_connect_wifi();
  });
}

void DonglePairingFlow::CancelWifiTimeout() {
  GuiThread::CancelTimer(m_Timer_connected_wifi);
  m_Timer_connected_wifi = 0;
}

void DonglePairingFlow::onTick_connect_wifi() {
  // The timer has fired, so its id is forgotten before anything below tries to cancel it.
  m_Timer_connected_wifi = 0;
  const int32_t status = FlowStatus();
  if (status == kWifiSearching) {
    LOG(LS_WARNING) << "Dongle - step2 - access point not found in time";
    m_Exception = kApNotFound;
  } else if (status == kWifiConnecting) {
    LOG(LS_WARNING) << "Dongle - step2 - the Wi-Fi change did not end in time";
    // DiscoveryWifi still true means the router was seen and the change itself was too slow. A
    // Brisola change has no scan to set it, so its own flag leads to the same reason.
    m_Exception = (DiscoveryWifi || m_BrisolaChange) ? kWifiChangeFailed : kApNotFound;
  } else {
    return;
  }
  // Cancelled before the status is raised, so handlers that start a new change find the old scan
  // already told to stop. m_Exception is set by now too, so they can read the reason.
  CancelScanThread();
  setFlowStatus(kException);
}

void DonglePairingFlow::Connect2AP(const QString& ssid) {
  QV_DCHECK_ON_GUI_THREAD();
  if (FlowStatus() == kException) return;
  // Windows run during the wait below: the flow stays alive through it.
  std::shared_ptr<DonglePairingFlow> self = shared_from_this();
  LOG(LS_INFO) << "Start connect to wifi ap, ssid:" << ssid.toStdString();
  // The watch starts before the connect, so an address that arrives during it is not missed. It
  // also clears the address of an earlier change, which would otherwise end the wait below at
  // once.
  MonitorWifiIPChange(m_WifiService->InterfaceName());
  const int result =
      m_WifiService->StartConnect(ssid.toUtf8().toStdString(), m_RouterPassword.toUtf8().toStdString());
  if (result == wifi::kWifiOk || result == wifi::kWifiAlreadyConnected) {
    LOG(LS_INFO) << "Dongle - step2 - changing wifi success";
    connected = true;
    // Associated: what remains is the address wait's own bound.
    CancelWifiTimeout();
    // When the Mac was already on this network no new address is due, so the wait is skipped.
    if (result == wifi::kWifiOk) {
      auto fulfilled = [this] { return m_HaveWifiIP.load() || FlowStatus() != kWifiConnecting; };
      RunLoopWaitSeries waits;
      // With three waits of 10 seconds the address gets 30 seconds at most. The loop ends early
      // when an address comes, when the status leaves kWifiConnecting or when the Exit cuts it.
      for (int i = 0; i < m_Options.addressWaits && !fulfilled() && !waits.Cut(); ++i) {
        if (waits.Wait(false, fulfilled, m_Options.addressWaitSeconds)) break;
      }
      if (!m_HaveWifiIP && waits.Cut()) {
        LOG(LS_INFO) << "Dongle - step2 - the Exit ended the wait for an address";
      } else if (!m_HaveWifiIP) {
        // A missing address is only logged: the association counts as success and the flow goes on
        // to kWifiConnected.
        LOG(LS_WARNING) << "Dongle - step2 - no address after the association";
      }
    }
    EndAddressWatch();
    // A removal during the wait already ended the flow.
    if (FlowStatus() == kWifiConnecting) setFlowStatus(kWifiConnected);
    return;
  }
  EndAddressWatch();
  LOG(LS_WARNING) << "Dongle - step2 - changing wifi fail";
  m_wifiScanFound = false;
  // If a time-out or a removal has already ended the attempt, its reason stands and is not
  // overwritten with kWifiChangeFailed.
  if (FlowStatus() != kWifiConnecting) return;
  m_Exception = kWifiChangeFailed;
  setFlowStatus(kException);
}

bool DonglePairingFlow::MonitorWifiIPChange(const std::string& bsdName) {
  m_WifiIP.clear();
  m_HaveWifiIP = false;
  return m_AddressWatch.WatchInterface(bsdName, weak_from_this(),
                                       [this](const std::string& address) { SetWifiInterfaceIP(address); });
}

void DonglePairingFlow::SetWifiInterfaceIP(const std::string& address) {
  if (!m_AddressWatch.Watching()) return;  // a report of an ended watch
  LOG(LS_INFO) << "SetWifiInterfaceIP - ip:" << address;
  // The text is stored before the flag, so whoever sees m_HaveWifiIP set finds the address in
  // place.
  m_WifiIP = address;
  m_HaveWifiIP = true;
}

void DonglePairingFlow::EndAddressWatch() { m_AddressWatch.End(); }

// Compares by SSID, not by a GUID: true when the service is on the network of that name.
bool DonglePairingFlow::CompareNetworkGUID(const QString& ssid) {
  return m_WifiService->IsCurrentSSID(ssid.toUtf8().toStdString());
}

void DonglePairingFlow::DisassociateNetwork() { m_WifiService->Disassociate(); }

// Needs six readable bytes. The result is 12 lower-case digits without colons: 0A 1B 2C 3D 4E 5F
// becomes 0a1b2c3d4e5f.
QString DonglePairingFlow::MACToString(const uint8_t* mac) {
  if (mac == nullptr) return {};
  return QString::asprintf("%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// ---- The receiver

bool DonglePairingFlow::ServerConnect(ShellWindow* /*window*/) {
  QV_DCHECK_ON_GUI_THREAD();
  {
    // The target is cleared and the round raised before the scan starts, because a record may be
    // reported at once from another thread. A find still queued from the last round then no longer
    // matches.
    std::lock_guard<std::mutex> lock(m_TargetMutex);
    m_TargetRecord.reset();
    ++m_DiscoveryRound;
  }
  setFlowStatus(kServerDiscovering);
  m_Facade->StartScanBelongings();
  // Asked to start only from idle, so a prober that is running or still stopping is not started
  // twice. The state changes only if the start was accepted.
  if (m_ProbeState.load() == kProberIdle && m_Facade->StartProbeLanDomain()) m_ProbeState = kProbing;
  return true;
}

// Keeps m_ProbeState in step with what the prober reports; its stop is what the wait in
// Connect2Server ends on. The other events are just logged.
void DonglePairingFlow::OnScanEvent(int32_t status) {
  switch (ScanStatusOf(status)) {
    case ScanStatus::kScanStart:
      LOG(LS_INFO) << "Domain Scan Start";
      break;
    case ScanStatus::kScanStopped:
      LOG(LS_INFO) << "Domain Scan stopped";
      break;
    case ScanStatus::kProbingStart:
      LOG(LS_INFO) << "Domain probing Start, change UI";
      m_ProbeState = kProbing;
      break;
    case ScanStatus::kProbeRecord:
      LOG(LS_INFO) << "Domain probing Inprogress";
      break;
    case ScanStatus::kProbingStopped:
      LOG(LS_INFO) << "Domain probing Stopped, change UI";
      m_ProbeState = kProberIdle;
      break;
    default:
      break;
  }
}

void DonglePairingFlow::addDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr || FlowStatus() != kServerDiscovering) return;
  LOG(LS_INFO) << "find record - server name:" << record->m_Name().toStdString();
  uint64_t round = 0;
  {
    std::lock_guard<std::mutex> lock(m_TargetMutex);
    // The first match of a round wins. The name must equal the saved one exactly, case included,
    // and a record without a MAC is passed over. Test and store share one lock, so two reports at
    // the same time cannot both be taken.
    if (m_TargetRecord != nullptr || record->m_MACLength() == 0 || record->m_Name() != m_DeviceName) return;
    m_TargetRecord = record->copyWithZone();
    round = m_DiscoveryRound;
  }
  // The status, the shell's timer and the login belong to main.
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  GuiThread::Post([weak, round] {
    if (auto self = weak.lock()) self->OnRecordFound(round);
  });
}

void DonglePairingFlow::delDiscoverBelongingRecord(BelongingsRecordApple* /*record*/) {}

void DonglePairingFlow::OnRecordFound(uint64_t round) {
  std::shared_ptr<BelongingsRecordApple> target;
  {
    std::lock_guard<std::mutex> lock(m_TargetMutex);
    // A later ServerConnect has raised the round, so a find posted before it is dropped here.
    if (round != m_DiscoveryRound) return;
    target = m_TargetRecord;
  }
  if (target == nullptr || FlowStatus() != kServerDiscovering) return;
  LOG(LS_INFO) << "Dongle - step3 - discovery device success";
  // The waiting-for-device timer is stopped before the status changes, as the device has now been
  // found.
  m_Host->SetDiscoveryTimer(false);
  setFlowStatus(kServerConnecting);
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  // Posted and not called directly, so the login starts after the handlers of kServerConnecting
  // have returned.
  GuiThread::Post([weak, target] {
    if (auto self = weak.lock()) self->Connect2Server(target);
  });
}

void DonglePairingFlow::Connect2Server(std::shared_ptr<BelongingsRecordApple> record) {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "Dongle - step3 - connect device";
  if (FlowStatus() == kException || record == nullptr) {
    LOG(LS_INFO) << "Dongle - step3 - connect device - Exception";
    return;
  }
  std::shared_ptr<DonglePairingFlow> self = shared_from_this();
  m_Facade->StopScanBelongings();
  // Stopping before the stop is asked for: its report may come at once, on the
  // reporting thread.
  int probing = kProbing;
  // Swapped only from kProbing: an idle prober gets no stop request, and the wait below then ends
  // at once because the state is not kProberStopping.
  if (m_ProbeState.compare_exchange_strong(probing, kProberStopping)) m_Facade->StopProbeLanDomain();
  // The prober reports its stop (scan event 5); a prober that never does is given
  // up on at the bound.
  const auto stopped = [this] { return m_ProbeState.load() != kProberStopping || FlowStatus() == kException; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Options.proberStopBoundMs);
  RunLoopWaitSeries waits;
  while (!stopped() && !waits.Cut()) {
    // Waits in slices of at most one second up to the deadline: a bound of 2500 ms gives 1.0, 1.0
    // and 0.5. The steady clock keeps a change of the system time from stretching or cutting the
    // bound.
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    waits.Wait(false, stopped, std::min(1.0, left));
  }
  if (!stopped()) {
    if (waits.Cut()) {
      LOG(LS_INFO) << "Dongle - step3 - the Exit ended the wait for the prober's stop";
    } else {
      LOG(LS_WARNING) << "Dongle - step3 - the prober did not report its stop; logging in";
    }
    // Treated as idle from here on, or the next ServerConnect would not start the prober again.
    m_ProbeState = kProberIdle;
  }
  // Asked again because a removal can be handled while the loop above runs.
  if (FlowStatus() == kException) {
    LOG(LS_INFO) << "Dongle - step3 - connect device - Exception";
    return;
  }
  const QString joiner = m_Options.joinerId();
  if (!joiner.isEmpty()) record->setM_OwnerID(joiner);
  // Bit 0 of the attributes selects an empty password: 5 has it set, 4 does not. Otherwise the
  // tester password is used, from the options or else from the player configuration.
  if ((record->m_Attr() & 1) != 0) {
    record->setM_Password(QString());
  } else if (m_Options.testerPassword) {
    record->setM_Password(m_Options.testerPassword());
  } else {
    record->setM_Password(QString::fromStdString(
        QVPlayerConfiguration::GetInstance()->GetString(kQVDesktopTesterPassword)));
  }
  // The receiver's connect runs off the main thread, so the loop goes on meanwhile;
  // the answer comes back on it (at once for a refusal).
  std::weak_ptr<DonglePairingFlow> weak = weak_from_this();
  // The login gets its own copy, made after the owner id and the password were set. The weak
  // pointer lets an answer lapse that comes after the flow is gone.
  m_Facade->StartLogin(record->copyWithZone(), [weak](int32_t result) {
    if (auto flow = weak.lock()) flow->OnLoginAnswered(result);
  });
}

void DonglePairingFlow::OnLoginAnswered(int32_t result) {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "Dongle - step3 - login device";
  // Removed (or moved on by an owner) while logging in: the answer comes too late.
  if (FlowStatus() != kServerConnecting) return;
  if (result != 0) {
    m_Exception = kLoginFailed;
    setFlowStatus(kException);
    LOG(LS_WARNING) << "Dongle - step3 - login device fail";
    return;
  }
  setFlowStatus(kServerConnected);
  // kServerConnected is a passing status that handlers see once before standby. It is tested again
  // because one of them may have moved the flow on.
  if (FlowStatus() == kServerConnected) setFlowStatus(kStandby);
  LOG(LS_INFO) << "Dongle - step3 - login device success";
}

void DonglePairingFlow::onTick() {
  // A tick that comes after the device was found changes nothing, because OnRecordFound has
  // already left kServerDiscovering.
  if (FlowStatus() != kServerDiscovering) return;
  LOG(LS_WARNING) << "WiFiPairingWindow - step3 - discovery device fail";
  m_Exception = kNotDiscovered;
  setFlowStatus(kException);
}

// ---- The dongle

void DonglePairingFlow::OnDongleMounted(const QVariant& /*argument*/) {}

void DonglePairingFlow::OnDongleUnmounted(const QVariant& argument) {
  const std::optional<DongleUnmount> unmount = DecodeDongleUnmount(argument);
  LOG(LS_INFO) << "dongle flow controller, unmount event arrived, volume name:"
               << (unmount ? unmount->volumeName.toStdString() : std::string());
  // Holds in any status, standby included. The waits in Connect2AP and Connect2Server watch for
  // the change and give up. If the flow is already in kException, the reason becomes the removal
  // but no new change is raised.
  if (FlowStatus() == kWifiSearching) CancelScanThread();
  CancelWifiTimeout();
  m_Exception = kDongleRemoved;
  setFlowStatus(kException);
}

// ---- Alerts

void DonglePairingFlow::ShowQVSErrorMessage(const QVariant& /*sender*/, int32_t code) {
  if (code == 0) return;
  ShellAlerts::Alert alert{QStringLiteral("Connection Error"), LoginErrorText(code), {}};
  // Code 12 replaces the title as well as the text, so what LoginErrorText gave for it is not
  // shown.
  if (code == 12) {
    alert = {QStringLiteral("Version Incompatible"),
             QStringLiteral("New version of firmware is avalible. Please update to the newest version or "
                            "connect to another server."),
             {}};
  }
  ShellAlerts::ShowModal(alert);
}
