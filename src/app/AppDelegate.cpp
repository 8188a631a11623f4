/*
 * Runs the life of the desktop program, from launch to tear-down: it reads the feature set and the
 * texts, binds the dongle, makes the windows, has the abilities checked, and then reacts to status
 * events. The launch runs in stages, since the dongle binding and the ability passes finish later
 * through callbacks and events. Each window is optional, so a null controller means that step is
 * skipped. Work for a later turn is posted with a liveness handle, which yields null once
 * DetachAll has revoked it. The peer-list window, the dongle flow and the connection status
 * together decide which window the user sees.
 */
#include "app/AppDelegate.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "app/AbilityEnableController.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DisplayChangeNotifier.h"
#include "app/DongleFlowStatus.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/LanAccount.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/ProfileData.h"
#include "app/QVSystem.h"
#include "app/SavedPairingImport.h"
#include "app/SessionEndWatch.h"
#include "app/ShellAlerts.h"
#include "app/ShellResources.h"
#include "app/UserDefaults.h"
#include "app/WifiPairingStatus.h"
#include "app/WifiUtility.h"
#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "core/FunConfigReader.h"
#include "core/ProgramExit.h"
#include "lan/QVLanDomainConfiguration.h"
#include "platform/DisplayPlatform.h"
#include "platform/SecretStore.h"
#include "services/CommandManagerApple.h"

namespace {

// Set by applicationDidFinishLaunching and handed out by defaultAppDelegate, so it is null before
// the launch. It does not own the object. The destructor clears it only when it still points to
// the object being destroyed.
AppDelegate* g_AppDelegate = nullptr;

// Handler names on the events this object subscribes to.
constexpr char kConnectHandler[] = "AppDelegate.OnConnectionStatusChange";
constexpr char kFlowHandler[] = "AppDelegate.OnDongleFlowStatusChange";
constexpr char kWifiFlowHandler[] = "AppDelegate.OnWifiPairingFlowStatusChange";
constexpr char kCancelHandler[] = "AppDelegate.OnSystemPreparationCancel";
constexpr char kStageHandler[] = "AppDelegate.OnEnablingStageChanged";
constexpr char kMountHandler[] = "AppDelegate.OnDongleMounted";

// The names under which the two remote-control commands are registered. Removing a handler takes
// the same name as adding it, so both places use these constants.
constexpr char kSuspendFromRC[] = "SuspendFromRC";
constexpr char kStopFromRC[] = "StopFromRC";
// The English texts of the alert of a session that ended by itself.
constexpr char kSessionEndedText[] = "The connection to the receiver ended";
// These texts serve twice: as the fallbacks of the language table in ResetLanguage, and in
// ShowSessionEndAlert while the texts read from the language are still empty.
constexpr char kReceiverEndedSessionText[] = "The receiver ended the session.";
constexpr char kReceiverStoppedAnsweringText[] = "The receiver stopped answering.";
constexpr char kConnectionLostText[] = "The connection to the receiver was lost.";

// A feature-set file lists its profiles from 1 on; the file is not trusted, so
// the list ends here at the latest.
constexpr int kMaxProfiles = 64;
// Upper bound of StartMirrorTries; a start that returns 0 ends the tries earlier.
constexpr int kStartMirrorTries = 3;
// The result of a mirror start for which the "Device in use" alert is shown; the other negative
// results bring no such alert.
constexpr int kDeviceInUse = -8;
// Lowest version of the current login record for which a new session, with auto play on, minimises
// the basic panel instead of bringing it to the front.
constexpr uint32_t kMinimiseVersion = 0x10003;

// The two failures differ in whether the user was told: kNoText is silent, kParseError has already
// shown its alert. The callers here go on only with kParsed and must not present the error again.
enum class FeatureSetRead { kNoText, kParseError, kParsed };

// Opens the feature-set file at |path| into |reader|; a parse error is presented.
FeatureSetRead OpenDelegateFeatureSet(const QString& path, FunConfigReader* reader) {
  LOG(LS_INFO) << "path " << path.toStdString();
  // An empty path and a file that cannot be read give the same silent result, so a program without
  // a feature set still launches with the callers' defaults.
  if (path.isEmpty() || !reader->initWithContentsOfFile(path.toStdString())) {
    return FeatureSetRead::kNoText;
  }
  if (!reader->ParseConfig()) {
    ShellAlerts::ShowError(QStringLiteral("Open config"), 200, QStringLiteral("XML format error"));
    return FeatureSetRead::kParseError;
  }
  return FeatureSetRead::kParsed;
}

// The keys come out in ascending order because the map is sorted, so messages built from them list
// the abilities by type number: {2: x, 1: y} gives 1, 2.
std::vector<int> AbilityTypes(const std::map<int, int>& entries) {
  std::vector<int> keys;
  for (const auto& entry : entries) keys.push_back(entry.first);
  return keys;
}

// The product's installer behind the delegate's seam.
class ProductInstaller : public AbilityInstaller {
 public:
  explicit ProductInstaller(AbilityEnableController::Options options)
      : m_Controller(std::move(options)) {}
  OVCEvent& EnablingStageChanged() override { return m_Controller.EnablingStageChanged(); }
  // The controller's bool is dropped here and in the two methods below: StartPass returns true
  // whenever it returns, and the outcome arrives later as a stage event.
  void AbilityCheck(const std::vector<int>& abilities) override {
    m_Controller.AbilityCheck(abilities);
  }
  void AbilityInstall(const std::vector<int>& abilities) override {
    m_Controller.AbilityInstall(abilities);
  }
  void AbilityLoad(const std::vector<int>& abilities) override {
    m_Controller.AbilityLoad(abilities);
  }

 private:
  // Destroying this member joins the pass workers, so the installer has to be destroyed on the GUI
  // thread and may wait there for a call on the audio server to end.
  AbilityEnableController m_Controller;
};

// Null is accepted, so callers can pass the window of a panel that was not made or that has no
// window without testing it first. HideShellWindow below keeps the same rule.
void FrontShellWindow(ShellWindow* window) {
  if (window == nullptr) return;
  window->makeKeyAndOrderFront();
}

void HideShellWindow(ShellWindow* window) {
  if (window != nullptr) window->orderOut();
}

}  // namespace

// Nothing is started here: the launch begins with applicationDidFinishLaunching, and the
// destructor copes with an object that never got that far.
AppDelegate::AppDelegate(AppDelegateOptions options)
    : m_Options(std::move(options)), m_Alive(this) {}

AppDelegate::~AppDelegate() {
  // Comes first so that no subscription, timer or posted task can call into this object while its
  // parts are being released one by one below.
  DetachAll();
  if (g_AppDelegate == this) g_AppDelegate = nullptr;
  m_AllProfiles.clear();
  // The installer joins its worker; no stage event reaches this object later.
  m_pAbilityEnabler.reset();
  m_SystemPreparationController.reset();
  m_SelfTestWinController.reset();
  m_pWifiListController.reset();
  m_pPeerListController.reset();
  m_pAdminControlPanel.reset();
  m_pBasicPanel.reset();
  m_DongleFlowController.reset();
  m_WifiUtility.reset();
  m_pScreenMirror.reset();
  // The own reference goes before the process-wide server is released, and QVSystem goes last: the
  // remote-control manager was obtained through it, and DetachAll has already taken the handlers
  // off that manager.
  m_pOVCServer.reset();
  OVCServer::releaseDefaultOVCServer();
  QVSystem::releaseDefaultQVSystem();
}

void AppDelegate::DetachAll() {
  // Revoked before anything else is undone. Tasks already posted to the GUI thread cannot be taken
  // back, but they ask their handle first and do nothing once it yields null.
  m_Alive.Revoke();
  m_DisplayChange.reset();
  if (m_DiscoveryTimer != 0) GuiThread::CancelTimer(m_DiscoveryTimer);
  m_DiscoveryTimer = 0;
  RemoveRemoteControlHandlers();
  m_ConnectSubscription.Reset();
  m_FlowSubscription.Reset();
  m_WifiFlowSubscription.Reset();
  m_CancelSubscription.Reset();
  m_StageSubscription.Reset();
  m_MountSubscription.Reset();
  // Dropped after its subscription was reset. Holding the controller until then keeps alive the
  // event that the subscription belongs to.
  m_MountingDongle.reset();
}

AppDelegate* AppDelegate::defaultAppDelegate() { return g_AppDelegate; }

std::shared_ptr<KRDongleController> AppDelegate::GetDongleController() const {
  return m_DongleFlowController ? m_DongleFlowController->DongleController() : nullptr;
}

void AppDelegate::SetWifiDiscoveryFlowStatus(int32_t status) {
  if (m_pWifiListController != nullptr) m_pWifiListController->SetWifiDiscoveryFlowStatus(status);
}

void AppDelegate::WifiReconnectEnded() {
  // A reconnect that logged in has already had this flag taken by the move to connected. Clearing
  // it here covers one that failed, so that the user's own next log-in is not counted as the
  // reconnect's.
  m_ReconnectRunning = false;
  // The reconnect's progress box, the pairing window it brought back and its
  // failure alert came over the session-end alert meanwhile; that alert is still
  // what tells the user what happened.
  if (ShellAlerts::RaiseAbove()) LOG(LS_INFO) << "The session-end alert is brought to the front again";
}

// --- Start-up ---------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching(const QStringList& args) {
  const QString last = args.isEmpty() ? QString() : args.last();
  LOG(LS_INFO) << "last arg:" << last.toStdString();
  // The comparison is exact and looks at the last argument alone; an empty list gives an empty
  // string and so a single instance. The flag makes FinishLaunch append the process id to the
  // joiner id.
  m_bMultiInstance = last == QLatin1String("Multi");
  // No process activity here: nothing on Linux idles the process's timers.
  m_DrivesPool.clear();
  m_AllProfiles.clear();
  // Set before the steps below, so that code they call can already find the delegate through
  // defaultAppDelegate.
  g_AppDelegate = this;
  m_AdmPanelWindow = nullptr;
  WiFiPairingMode = false;
  m_bSavedDataExist = false;
  m_GetListFail = false;
  // Has to come before LaunchApp: WiFiPairingMode, read here, decides which of the two peer-list
  // panels FinishLaunch makes. If the file cannot be read, the values reset above stand: no
  // profiles and no pairing mode.
  ReadFeatureSet();
  ResetLanguage();
  LaunchApp();
}

QString AppDelegate::FeatureSetPath() const {
  if (!m_Options.featureSetPath.isEmpty()) return m_Options.featureSetPath;
  return ShellResourcePath(QStringLiteral("UI/Default/FeatureSet.dat"));
}

void AppDelegate::ReadFeatureSet() {
  FunConfigReader reader;
  if (OpenDelegateFeatureSet(FeatureSetPath(), &reader) != FeatureSetRead::kParsed) return;
  // An absent attribute gives 0, and the notification is posted with that 0 as well, so its
  // receiver hears a value whenever the feature set parses.
  const int advProtocol = reader.IntValueForAttribute("LanAdvProtocol", "Functions", 0);
  NotificationTranslatorApple::defaultNotificationTranslator()->PostNotification(
      QLatin1String(kQVLanConfigAdvProtocol), QVariantMap{{QStringLiteral("VALUE"), advProtocol}});
  // Profiles are numbered from 1 without gaps, and the first missing number ends the list: a file
  // with profiles 1, 2 and 4 gives two entries, and 4 is not read.
  for (int n = 1; n <= kMaxProfiles; ++n) {
    std::shared_ptr<ProfileData> profile = ReadPairingProfile(reader, n);
    if (profile == nullptr) break;
    m_AllProfiles.push_back(std::move(profile));
  }
  WiFiPairingMode = reader.boolValueForAttribute("WiFiPairing", "Functions", false);
}

// Reads the file anew instead of looking into m_AllProfiles, so the result is a separate object
// and n is not held to kMaxProfiles. Null when the file does not parse; otherwise whatever
// ReadPairingProfile gives for n.
std::shared_ptr<ProfileData> AppDelegate::GetProfile(int32_t n) {
  FunConfigReader reader;
  if (OpenDelegateFeatureSet(FeatureSetPath(), &reader) != FeatureSetRead::kParsed) return nullptr;
  return ReadPairingProfile(reader, n);
}

// Each text is found in two steps: the feature set may name a language key, and the language
// service turns that key into a text. For the yes button, MESSAGEBOX_YES of InitWindow gives the
// key, "YES" when absent, which is looked up in Startup with "Yes" as the last resort. If the
// feature set does not parse, the texts stay as they were.
void AppDelegate::ResetLanguage() {
  FunConfigReader reader;
  if (OpenDelegateFeatureSet(FeatureSetPath(), &reader) != FeatureSetRead::kParsed) return;
  struct Entry {
    // A pointer to a member of Texts, so one loop can fill every field; a new text needs its field
    // and one row in the table.
    QString Texts::*text;
    const char* section;  // null: the key is the attribute itself
    const char* attribute;
    const char* defaultKey;
    const char* languageSection;
    const char* english;
  };
  static const Entry kEntries[] = {
      {&Texts::yes, "InitWindow", "MESSAGEBOX_YES", "YES", "Startup", "Yes"},
      {&Texts::warning, "InitWindow", "WARNING", "WARNING", "Startup", "Warning"},
      {&Texts::restartQuestion, "Startup", "MESSAGEBOX_EXTEND_MODE_WARNING",
       "EXTEND_MODE_WARNING", "Startup", "To enable extended mode, please restart your system?"},
      {&Texts::no, "Startup", "MESSAGEBOX_NO", "NO", "Startup", "No"},
      {&Texts::keepWaiting, "Startup", "MESSAGEBOX_KEEP_WAITING", "TIMEOUT_KEEP_WAITING",
       "Startup", "Timeout for waiting device, keep waiting?"},
      {&Texts::searching, nullptr, "SEARCH_AP", nullptr, "Startup", "Searching AP list..."},
      {&Texts::changingAP, nullptr, "CHANGE_AP", nullptr, "Startup", "AP Changing..."},
      {&Texts::waitingForDevice, nullptr, "WAIT_DEVICE", nullptr, "Startup",
       "Waiting for device response..."},
      {&Texts::autoLogin, nullptr, "AUTO_LOGIN", nullptr, "Startup", "Auto login..."},
      {&Texts::changingMode, nullptr, "CHANGE_MODE", nullptr, "Startup", "Changing mode....."},
      {&Texts::initialSystem, nullptr, "IDS_INITIAL_SYSTEM", nullptr, "WarningWindow",
       "Initial system..."},
      {&Texts::sessionEnded, nullptr, "SESSION_ENDED_WARNING", nullptr, "Startup",
       kSessionEndedText},
      {&Texts::receiverEndedSession, nullptr, "RECEIVER_ENDED_SESSION_WARNING", nullptr, "Startup",
       kReceiverEndedSessionText},
      {&Texts::receiverStoppedAnswering, nullptr, "RECEIVER_NOT_ANSWERING_WARNING", nullptr,
       "Startup", kReceiverStoppedAnsweringText},
      {&Texts::connectionLost, nullptr, "CONNECTION_LOST_WARNING", nullptr, "Startup",
       kConnectionLostText},
  };
  GUIService* language = GUIService::GetDefaultGUIService();
  for (const Entry& entry : kEntries) {
    // Rows without a section carry a null defaultKey too. They take the attribute name as the key
    // directly, which also keeps that null away from the reader.
    const std::string key = entry.section == nullptr
                                ? std::string(entry.attribute)
                                : reader.stringForAttribute(entry.attribute, entry.section,
                                                            entry.defaultKey);
    m_Texts.*entry.text =
        language == nullptr
            ? QString::fromUtf8(entry.english)
            : language->getLanguageString(QString::fromStdString(key),
                                          QLatin1String(entry.languageSection),
                                          QString::fromUtf8(entry.english));
  }
  // The next user of the service reads the language anew.
  GUIService::ReleaseDefaultGUIService();
}

void AppDelegate::LaunchApp() {
  // An existing process-wide QVSystem is kept as it is; the options, or the account from the
  // settings, matter only when one has to be made here.
  if (QVSystem::defaultQVSystem() == nullptr) {
    QVSystemOptions options;
    if (m_Options.systemOptions) {
      options = m_Options.systemOptions();
    } else {
      const LanAccount account = LanAccountFromSettings();
      options.lanUserName = account.user;
      options.lanPassword = account.password;
    }
    new QVSystem(options);  // becomes the process-wide one
  }
  m_pOVCServer = m_Options.server ? m_Options.server() : OVCServer::defaultOVCServer();
  if (m_pOVCServer != nullptr) {
    // Subscribed early in the launch, before any window exists. OnConnectionStatusChange therefore
    // has to test each controller for null.
    m_ConnectSubscription = m_pOVCServer->ConnectStatusChanged().AddHandler(
        this, kConnectHandler, [this](const QVariant& argument) { OnConnectionStatusChange(argument); });
  } else {
    LOG(LS_ERROR) << "no server object: the receivers cannot be reached";
  }
  AppSetting* setting = AppSetting::defaultSetting();
  FirstActivationCheck();
  AppSetting::LoadSetting(setting);

  // Without a factory, or when the factory gives null, there is no dongle to bind, and the launch
  // finishes in this same call instead of in the callback below.
  m_DongleFlowController = m_Options.parts.dongleFlow ? m_Options.parts.dongleFlow(*this) : nullptr;
  if (m_DongleFlowController == nullptr) {
    FinishLaunch();
    return;
  }
  // The role goes into the joiner id: the launch goes on once the binding ended,
  // which for a Brisola dongle is after its answer, the loop running meanwhile.
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  // The binding may end after this object is gone, so the callback holds a liveness handle and not
  // the bare pointer. Nothing may follow this call that expects the windows to exist.
  m_DongleFlowController->BindDongle([alive] {
    if (AppDelegate* self = alive.Get()) self->FinishLaunch();
  });
}

void AppDelegate::FinishLaunch() {
  // The rest must run once: a second pass would replace the panels and the screen mirror under
  // their users and start another ability check.
  if (m_LaunchFinished) {
    LOG(LS_WARNING) << "the launch was finished already";
    return;
  }
  m_LaunchFinished = true;
  AppSetting* setting = AppSetting::defaultSetting();
  if (m_DongleFlowController != nullptr) {
    m_FlowSubscription = m_DongleFlowController->FlowStatusChanged().AddHandler(
        this, kFlowHandler, [this](const QVariant& argument) { OnDongleFlowStatusChange(argument); });
    // Binding made the dongle's controller (a dongle attached now was reported
    // then): from here on an arrival brings its saved pairings to the window.
    m_MountingDongle = m_DongleFlowController->DongleController();
    if (m_MountingDongle != nullptr) {
      m_MountSubscription = m_MountingDongle->DongleMounted().AddHandler(
          this, kMountHandler, [this](const QVariant& argument) { OnDongleMounted(argument); });
    }
    // Removed while it was being bound: nobody heard its exception yet. The
    // program ends as on any removal, without making its windows.
    if (DongleFlowStatusOf(m_DongleFlowController->FlowStatus()) == DongleFlowStatus::kException &&
        DongleFlowExceptionOf(m_DongleFlowController->Exception()) == DongleFlowException::kDongleRemoved) {
      LOG(LS_INFO) << "the dongle was removed while it was bound: ending";
      // kCreated stands in for the old status. It is neither kServerConnected nor one of the
      // searching or connecting states, so OnDongleException shows no list window, and as no list
      // controller has been made yet it ends in QuitApplication(0).
      OnDongleException(static_cast<int32_t>(DongleFlowStatus::kCreated));
      return;
    }
  }

  // With role "Host" and host name "pc" a Brisola program becomes "Brisola_Host_pc"; another mode
  // gives "pc". Both values go into one arg call, so a "%1" or "%2" inside the role is not
  // replaced by the host name.
  QString joinerId = ModeIs("Brisola")
                         ? QStringLiteral("Brisola_%1_%2").arg(m_Role, GetHostName())
                         : GetHostName();
  if (m_bMultiInstance) {
    // Keeps the ids of several instances on one machine apart: "pc" with process id 4242 becomes
    // "pc4242". A non-zero pid in the options takes the place of the real one.
    joinerId += QString::number(m_Options.pid != 0 ? m_Options.pid : static_cast<int64_t>(::getpid()));
  }
  setting->setJoinerID(joinerId);

  checkSoftWareUpdateUrl();

  DisplayServices* displays = m_Options.displays;
  if (displays == nullptr) displays = DefaultDisplayPlatform()->Displays();
  OVCScreenMirror::Seams seams;
  seams.virtualDisplay = m_Options.virtualDisplay;
  seams.displays = displays;
  if (m_Options.markerPaths.has_value()) {
    const DriverRestartMarker::Paths paths = *m_Options.markerPaths;
    // The marker is looked up on each call, not once at launch, so the mirror also notices one
    // that the load pass creates later in this run. The paths are captured by value because the
    // mirror may outlive this scope.
    seams.restartPending = [paths] { return DriverRestartMarker(paths).Exists(); };
  }
  m_pScreenMirror = std::make_shared<OVCScreenMirror>(seams);
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  m_DisplayChange = std::make_shared<DisplayChangeNotifier>(displays, [alive] {
    if (AppDelegate* self = alive.Get()) self->applicationDidChangeScreenParameters();
  });

  const ShellPartsFactory& parts = m_Options.parts;
  m_pBasicPanel = ShellPartsFactory::Make(parts.basicPanel, QStringLiteral("BasicControlPanel"), *this);
  // Both panels get the same screen mirror, so whichever one the user works with controls the same
  // feature.
  if (m_pBasicPanel != nullptr) m_pBasicPanel->ControlFeature(m_pScreenMirror);
  m_pAdminControlPanel =
      ShellPartsFactory::Make(parts.adminControlPanel, QStringLiteral("AdminControlPanel"), *this);
  if (m_pAdminControlPanel != nullptr) m_pAdminControlPanel->ControlFeature(m_pScreenMirror);
  // One of the two peer-list controllers is made, depending on the mode. PeerListController
  // chooses by the same flag, so the flag must not change once the panels exist.
  if (WiFiPairingMode) {
    m_pWifiListController =
        ShellPartsFactory::Make(parts.wifiPairingPanel, QStringLiteral("WifiPairingPanel"), *this);
    if (m_pWifiListController != nullptr) {
      m_WifiFlowSubscription = m_pWifiListController->WifiPairingFlowChanged().AddHandler(
          this, kWifiFlowHandler, [this](const QVariant& argument) { OnWifiPairingFlowStatusChange(argument); });
    }
  } else {
    m_pPeerListController =
        ShellPartsFactory::Make(parts.discoveryPanel, QStringLiteral("DiscoveryPanel"), *this);
  }
  m_SystemPreparationController = ShellPartsFactory::Make(
      parts.systemPreparationPanel, QStringLiteral("SystemPreparationPanel"), *this);
  if (m_SystemPreparationController != nullptr) {
    m_CancelSubscription = m_SystemPreparationController->isCancelChanged().AddHandler(
        this, kCancelHandler, [this](const QVariant& argument) { OnSystemPreparationCancel(argument); });
  }

  const DriverRestartMarker marker =
      m_Options.markerPaths.has_value() ? DriverRestartMarker(*m_Options.markerPaths)
                                        : DriverRestartMarker();
  // The marker was left by a load pass that needed a restart. Running the passes again before that
  // restart is pointless, so the launch goes straight to its last stage.
  if (marker.Exists()) {
    LOG(LS_INFO) << "a driver awaits the restart: the driver check is skipped";
    OnAbilityEnablingFinish();
    return;
  }
  m_pAbilityEnabler = m_Options.makeInstaller ? m_Options.makeInstaller()
                                              : std::make_unique<ProductInstaller>(m_Options.installerOptions);
  if (m_pAbilityEnabler == nullptr) {
    OnAbilityEnablingFinish();
    return;
  }
  // The subscription has to stand before AbilityCheck starts the first pass: the whole chain of
  // passes is driven by these events, and a missed one would leave the launch waiting.
  m_StageSubscription = m_pAbilityEnabler->EnablingStageChanged().AddHandler(
      this, kStageHandler, [this](const QVariant& argument) { OnEnablingStageChanged(argument.toMap()); });
  std::vector<int> required{kAbilitySoundRedirection};
  // The states start as not checked and are overwritten when the check is done. This map, and not
  // the event's own, is what later stages choose from.
  m_RequiredAbilities = {{kAbilitySoundRedirection, kAbilityNotChecked}};
  if (ModeIs("Brisola")) {
    required.push_back(kAbilityWifiDrive);
    m_RequiredAbilities[kAbilityWifiDrive] = kAbilityNotChecked;
  }
  m_pAbilityEnabler->AbilityCheck(required);
}

void AppDelegate::FirstActivationCheck() {
  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  const std::shared_ptr<SecretStore> secrets = DefaultSecretStore();
  // Both stores are needed; with either missing the check is skipped and the launch goes on.
  if (defaults == nullptr || secrets == nullptr) return;
  ::FirstActivationCheck(*defaults, *secrets,
                         m_Options.savedPlistPath.isEmpty() ? SavedPairingPlistPath()
                                                            : m_Options.savedPlistPath);
}

QString AppDelegate::GetHostName() const {
  return QVPlayerAppleTranslator::GetHostName(m_Options.hostName);
}

void AppDelegate::checkSoftWareUpdateUrl() {
  FunConfigReader reader;
  if (OpenDelegateFeatureSet(FeatureSetPath(), &reader) != FeatureSetRead::kParsed) return;
  AppSetting* setting = AppSetting::defaultSetting();
  QString address;
  // Tamsink and Brisola take the address from the bound profile, the other modes from the feature
  // set. ModeIs compares the whole name, so Tamsink_MultiSaved belongs to the others here.
  if (!ModeIs("Tamsink") && !ModeIs("Brisola")) {
    address = QString::fromStdString(reader.stringForAttribute("UpdateUrl", "Functions", ""));
    setting->setSoftUpdateUrl(address);
    // An absent attribute has already stored an empty address above, which replaces any address
    // kept from before.
    if (!reader.isAttributeExistInSection("UpdateUrl", "Functions")) return;
  } else {
    if (m_Profile == nullptr || m_Profile->UpdateUrl().isNull()) {
      setting->setSoftUpdateUrl(QStringLiteral(""));
      return;
    }
    address = m_Profile->UpdateUrl();
    setting->setSoftUpdateUrl(address);
  }
  // No updater on Linux: the address is kept for the windows, no feed is set.
  if (!m_LoggedNoUpdater) {
    m_LoggedNoUpdater = true;
    LOG(LS_INFO) << "software update is not available";
  }
}

QString AppDelegate::AbilityNames(const QString& head, const std::vector<int>& types) const {
  QString text = head;
  for (int type : types) {
    // Adds one line per ability: head "Check abilities :\n" with type 1 gives "Check abilities :\n
    // Sound redirection\n". A type without a name adds a line with the space alone.
    text = QStringLiteral("%1 %2\n").arg(text, AbilityEnableController::getAbilityName(type));
  }
  return text;
}

// Drives the passes as a chain: the end of one starts the next or finishes. If sound redirection
// is 3 after the check, it is installed, stays 3, is loaded, becomes 0, and the launch finishes.
// The start stages only change the message. An argument that does not decode as a stage change is
// ignored.
void AppDelegate::OnEnablingStageChanged(const QVariantMap& state) {
  const std::optional<EnablingStageChange> change = DecodeEnablingStage(state);
  if (!change) return;
  const int32_t stage = change->newValue;
  const std::map<int, int>& entries = change->states;
  auto setMessage = [this](const QString& text) {
    if (m_SystemPreparationController != nullptr) m_SystemPreparationController->setMessage(text);
  };
  // Merges the pass's results into the required abilities. Types that were not part of the pass
  // keep their earlier state, so a failure from the install pass is still known after the load
  // pass.
  auto update = [this, &entries] {
    for (const auto& entry : entries) m_RequiredAbilities[entry.first] = entry.second;
  };
  // Looks through all required abilities, not just those of the last pass, which is why update has
  // to run before it in each end stage.
  auto withState = [this](const std::function<bool(int)>& test) {
    std::vector<int> types;
    for (const auto& entry : m_RequiredAbilities) {
      if (test(entry.second)) types.push_back(entry.first);
    }
    return types;
  };
  switch (stage) {
    case kStageCheckStarted:
      setMessage(AbilityNames(QStringLiteral("Check abilities :\n"), AbilityTypes(m_RequiredAbilities)));
      break;
    case kStageCheckDone: {
      update();
      // Anything but 0 goes to the install pass, also state 3, which needs loading rather than
      // installing: the install pass answers 3 again while the audio server responds, and that
      // leads on to the load pass.
      const std::vector<int> uninstalled = withState([](int s) { return s != kAbilityLoaded; });
      if (!uninstalled.empty() && m_pAbilityEnabler != nullptr) {
        // Starts a new worker and does not wait for its results; they come back into this method
        // as the install stages. OnAbilityEnablingFinish must not be called on this path, or the
        // launch would end before the pass does.
        m_pAbilityEnabler->AbilityInstall(uninstalled);
      } else {
        OnAbilityEnablingFinish();
      }
      break;
    }
    case kStageInstallStarted:
      setMessage(AbilityNames(QStringLiteral("Install abilities :\n"), AbilityTypes(entries)));
      break;
    case kStageInstallDone: {
      update();
      // Failed abilities are named to the user but do not stop the launch. They are not loaded
      // either, as the next step takes state 3 alone: {1: 3, 2: -99} names ability 2 and loads
      // ability 1.
      const std::vector<int> failed = withState([](int s) { return s == kAbilityFailed; });
      if (!failed.empty()) {
        setMessage(AbilityNames(QStringLiteral("The abilities failed to install:\n"), failed));
      }
      const std::vector<int> unloaded = withState([](int s) { return s == kAbilityNotLoaded; });
      if (!unloaded.empty() && m_pAbilityEnabler != nullptr) {
        m_pAbilityEnabler->AbilityLoad(unloaded);
      } else {
        OnAbilityEnablingFinish();
      }
      break;
    }
    case kStageLoadStarted:
      setMessage(AbilityNames(QStringLiteral("Load abilities :\n"), AbilityTypes(entries)));
      break;
    case kStageLoadDone: {
      update();
      const std::vector<int> reboot = withState([](int s) { return s == kAbilityNeedsRestart; });
      if (!reboot.empty()) {
        const DriverRestartMarker marker = m_Options.markerPaths.has_value()
                                               ? DriverRestartMarker(*m_Options.markerPaths)
                                               : DriverRestartMarker();
        // Written before the question, so the answer does not matter to it: also after "No", a
        // launch that finds the marker skips the driver check.
        marker.Create();
        ShellAlerts::Alert alert;
        alert.messageText = m_Texts.restartQuestion;
        alert.buttons = QStringList{m_Texts.yes, m_Texts.no};
        // The result is the index of the pressed button, so 0 is "Yes", the first in the list
        // above. On that path the launch does not go on to the list window.
        if (ShellAlerts::ShowModal(alert) == 0) {
          restartSystem();
          return;
        }
      }
      OnAbilityEnablingFinish();
      break;
    }
    default:
      break;
  }
}

// Last stage of the launch, reached from several places. With saved pairings in a dongle mode it
// hands over to the dongle flow and keeps the preparation window up for the progress texts;
// otherwise it closes that window and shows the peer list.
void AppDelegate::OnAbilityEnablingFinish() {
  if (ModeIs("Brisola")) {
    std::shared_ptr<KRDongleController> dongle = GetDongleController();
    // A true result means the network service was adjusted, so the Wi-Fi utility is stopped and
    // started again, in that order, to begin afresh on the changed service.
    if (dongle != nullptr && dongle->AdjustWifiNetworkService()) {
      TerminateWifiUtility();
      LaunchWifiUtility();
    }
  }
  if ((ModeIs("Tamsink") || ModeIs("Tamsink_MultiSaved") || ModeIs("Brisola")) &&
      m_bSavedDataExist) {
    if (m_SystemPreparationController != nullptr) {
      m_SystemPreparationController->showWindow();
      if (ShellWindow* window = m_SystemPreparationController->window()) {
        window->makeKeyAndOrderFront();
        window->hideCloseAndZoomButtons();
      }
      m_SystemPreparationController->setMessage(m_Texts.initialSystem);
    }
    LOG(LS_INFO) << "Dongle - step2 - change wifi";
    // The launch ends here, and the flow goes on by events: OnDongleFlowStatusChange takes the
    // next step when Wi-Fi is connected, and closing the preparation window is left to the steps
    // that follow.
    if (m_DongleFlowController != nullptr) m_DongleFlowController->WifiConnect(PeerListWindow());
    return;
  }
  ClosePreparationWindow();
  ShowPeerListWindow();
}

// A function in the options replaces the built-in utility completely. Otherwise the utility is
// made on first use and kept, so that TerminateWifiUtility can reach the same object; terminating
// before any launch does nothing.
void AppDelegate::LaunchWifiUtility() {
  if (m_Options.launchWifiUtility) {
    m_Options.launchWifiUtility();
    return;
  }
  if (m_WifiUtility == nullptr) m_WifiUtility = std::make_unique<WifiUtility>();
  m_WifiUtility->Launch();
}

void AppDelegate::TerminateWifiUtility() {
  if (m_Options.terminateWifiUtility) {
    m_Options.terminateWifiUtility();
    return;
  }
  if (m_WifiUtility != nullptr) m_WifiUtility->Terminate();
}

bool AppDelegate::restartSystem() {
  LOG(LS_WARNING) << "the system is not restarted from here: restart it to finish";
  return WifiUtility::restartSystem();
}

// --- Windows ----------------------------------------------------------------

bool AppDelegate::ModeIs(const char* mode) const {
  // Compares the whole name, ignoring case: "brisola" matches "Brisola", but "Tamsink_MultiSaved"
  // does not match "Tamsink". Callers that mean both have to ask for both.
  return m_DravelinMode.compare(QLatin1String(mode), Qt::CaseInsensitive) == 0;
}

bool AppDelegate::IsBrisolaHost() const {
  // The role is compared with its case, unlike the mode: "host" is not a host here.
  return ModeIs("Brisola") && m_Role == QLatin1String("Host");
}

bool AppDelegate::IsAutoLoginMode() const {
  return ModeIs("Normal_MultiSaved") || ModeIs("Tamsink") || ModeIs("Tamsink_MultiSaved") ||
         ModeIs("Brisola");
}

// The one place that knows which window is the peer list in this mode; the code that shows, fronts
// or hides it goes through here. Null when the factory made none.
ShellWindowController* AppDelegate::PeerListController() const {
  if (WiFiPairingMode) return m_pWifiListController.get();
  return m_pPeerListController.get();
}

ShellWindow* AppDelegate::PeerListWindow() const {
  ShellWindowController* controller = PeerListController();
  return controller != nullptr ? controller->window() : nullptr;
}

// For use during launch and the dongle flow: besides fronting the window it takes away the close
// and zoom buttons. The missing window is logged once, since this can be called repeatedly in a
// run without windows.
void AppDelegate::ShowPeerListWindow() {
  ShellWindowController* controller = PeerListController();
  if (controller == nullptr) {
    if (!m_LoggedNoWindow) {
      m_LoggedNoWindow = true;
      LOG(LS_WARNING) << "no peer-list window: running without windows";
    }
    return;
  }
  controller->showWindow();
  if (ShellWindow* window = controller->window()) {
    window->makeKeyAndOrderFront();
    window->hideCloseAndZoomButtons();
  }
}

// Like ShowPeerListWindow, but it leaves the window's buttons alone and says nothing when there is
// no window; used when a session has ended.
void AppDelegate::BringPeerListToFront() {
  ShellWindowController* controller = PeerListController();
  if (controller == nullptr) return;
  controller->showWindow();
  FrontShellWindow(controller->window());
}

void AppDelegate::HidePreparationWindow() {
  if (m_SystemPreparationController != nullptr) {
    HideShellWindow(m_SystemPreparationController->window());
  }
}

void AppDelegate::ClosePreparationWindow() {
  if (m_SystemPreparationController == nullptr) return;
  // Reset while the controller still exists, and before it closes: a cancel event raised by the
  // closing would otherwise reach OnSystemPreparationCancel, which quits the program. After this
  // method the controller is null, and later messages to it are dropped.
  m_CancelSubscription.Reset();
  m_SystemPreparationController->close();
  m_SystemPreparationController.reset();
}

void AppDelegate::HideWifiPreparationWindow() {
  if (m_pWifiListController == nullptr) return;
  // This is the pairing panel's own preparation window, reached through a method of the same name
  // as this object's member. The two are separate windows and are hidden separately.
  std::shared_ptr<SystemPreparationPanelController> own =
      m_pWifiListController->m_SystemPreparationController();
  if (own != nullptr) HideShellWindow(own->window());
}

void AppDelegate::HidePanels() {
  if (m_pBasicPanel != nullptr) HideShellWindow(m_pBasicPanel->PanelWindow());
  if (m_pAdminControlPanel != nullptr) HideShellWindow(m_pAdminControlPanel->PanelWindow());
}

// A scheme of 0 brings the basic panel to the front, any other value the admin panel, and the
// other of the two is hidden. The window chosen is remembered, because FrontPanel decides by it
// which panel gets the remote-control commands.
void AppDelegate::ShowAdminControlPanel() {
  const AppSetting* setting = AppSetting::defaultSetting();
  ShellWindow* front = nullptr;
  if (setting->m_AdmControlPanelScheme != 0) {
    if (m_pBasicPanel != nullptr) HideShellWindow(m_pBasicPanel->PanelWindow());
    if (m_pAdminControlPanel != nullptr) front = m_pAdminControlPanel->PanelWindow();
  } else {
    if (m_pAdminControlPanel != nullptr) HideShellWindow(m_pAdminControlPanel->PanelWindow());
    if (m_pBasicPanel != nullptr) front = m_pBasicPanel->PanelWindow();
  }
  FrontShellWindow(front);
  m_AdmPanelWindow = front;
}

// Hides whichever window ShowAdminControlPanel last chose, which can be the basic panel's.
// Forgetting it makes FrontPanel fall back to the basic panel.
void AppDelegate::HideAdminControlPanel() {
  HideShellWindow(m_AdmPanelWindow);
  m_AdmPanelWindow = nullptr;
}

void AppDelegate::ShowMainControlPanel() {
  m_AdmPanelWindow = nullptr;
  if (m_pBasicPanel != nullptr) FrontShellWindow(m_pBasicPanel->PanelWindow());
}

std::shared_ptr<SelfTestWinController> AppDelegate::GetSelfTester() {
  // Made on the first request and then kept, so a later call returns the same object without
  // showing its window again. If none could be made, the next call tries once more.
  if (m_SelfTestWinController == nullptr) {
    m_SelfTestWinController = ShellPartsFactory::Make(m_Options.parts.selfTestWin,
                                                      QStringLiteral("SelfTestWinController"), *this);
    if (m_SelfTestWinController != nullptr) {
      m_SelfTestWinController->SetPanel(m_pBasicPanel, m_pAdminControlPanel);
      m_SelfTestWinController->showWindow();
    }
  }
  return m_SelfTestWinController;
}

void AppDelegate::ShowDongleErrorMessage(const QString& /*message*/, int32_t code) {
  const DongleFlowException exception = DongleFlowExceptionOf(code);
  // Neither case needs an alert: kNone is also how a declined wait is passed on, and on a removal
  // the program ends through OnDongleException.
  if (exception == DongleFlowException::kNone || exception == DongleFlowException::kDongleRemoved) return;
  ShellAlerts::Alert alert;
  alert.messageText = QStringLiteral("System Message");
  switch (exception) {
    case DongleFlowException::kApNotFound:
      alert.informativeText = QStringLiteral("Unable to find AP after scanning.");
      break;
    case DongleFlowException::kWifiChangeFailed:
      alert.informativeText = QStringLiteral("Warning! WiFi AP can not connect!");
      break;
    case DongleFlowException::kNotDiscovered:
    case DongleFlowException::kLoginFailed:
      alert.informativeText = QStringLiteral("Unable to connect to Server");
      break;
    default:
      alert.informativeText = QStringLiteral("Error! System error");
      break;
  }
  ShellAlerts::ShowModal(alert);
}

// --- Connect status and remote control --------------------------------------

void AppDelegate::OnConnectionStatusChange(const QVariant& argument) {
  // Three moves matter: from connected straight to idle (the session ended by itself), from
  // another status to idle, and to connected. The other moves fall through with nothing done. A
  // logout passes a status in between, so it takes the second branch and brings neither an alert
  // nor a reconnect.
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int32_t oldStatus = change->oldValue;
  const int32_t newStatus = change->newValue;
  const OVCConnectStatus now = ConnectStatusOf(newStatus);
  if (ProgramExitBegun() && now == OVCConnectStatus::kIdle) {
    // The session ends because the program does (Exit logs out): no window comes
    // back (the Wi-Fi pairing window's showing would scan and sweep again, and the
    // end would wait for the sweep) and no reconnect starts.
    RemoveRemoteControlHandlers();
    return;
  }
  if (ConnectStatusOf(oldStatus) == OVCConnectStatus::kConnected && now == OVCConnectStatus::kIdle) {
    // The panels' alerts and windows go first: left open, they would stay under the
    // window the user returns to, hold the keyboard, and keep the next session's
    // panel modal to them.
    ShellAlerts::CloseSessionAlerts();
    CloseSessionWindows();
    if (m_pWifiListController != nullptr) m_pWifiListController->SetSceneState(0);
    if (ModeIs("Brisola")) {
      if (std::shared_ptr<KRDongleController> dongle = GetDongleController()) {
        dongle->SetDongleLed(QStringLiteral("None"), 1);
        dongle->SetDongleLed(QStringLiteral("None"), 3);
      }
    }
    HidePanels();
    // CountReconnectEnd changes its counters, so it may run once per ended session. It stands last
    // in the condition, so it is not called outside pairing mode or without the pairing panel.
    const bool reconnect = WiFiPairingMode && m_pWifiListController != nullptr && CountReconnectEnd();
    if (WiFiPairingMode) {
      HideWifiPreparationWindow();
      // Not for a reconnect: it hides the window at once (its progress box stands
      // in its place), and a window shown and hidden in one turn is mapped by a
      // reparenting window manager after the hide, and left there.
      if (m_pWifiListController != nullptr && !reconnect) BringPeerListToFront();
    } else {
      if (m_pPeerListController != nullptr) m_pPeerListController->ReSetDiscoveredRecords();
      BringPeerListToFront();
    }
    // Straight from 0 the session ended without the user (a logout passes 3). The
    // alert comes after the window the user returns to, or that window would cover
    // it; and before the reconnect, which turns the loop until it ends.
    ShowSessionEndAlert(PeerListWindow());
    if (reconnect) {
      m_pWifiListController->setReConnect(true);
      // Set before Reconnect, which turns the loop until it ends: the move to connected can arrive
      // inside that call and reads this flag to tell the reconnect's log-in from the user's.
      m_ReconnectRunning = true;
      m_pWifiListController->Reconnect();
    } else if (WiFiPairingMode && m_pWifiListController != nullptr) {
      // Reached when the reconnect was given up after too many quick ends: the user gets the list
      // to choose from.
      m_pWifiListController->ShowListForChoice();
    }
    // The handlers go on every move to 1: kept, the next connection would add a
    // second pair beside them.
    RemoveRemoteControlHandlers();
  } else if (now == OVCConnectStatus::kIdle) {
    ShellAlerts::CloseSessionAlerts();
    CloseSessionWindows();
    if (WiFiPairingMode) {
      HideWifiPreparationWindow();
    } else if (m_pPeerListController != nullptr) {
      m_pPeerListController->ReSetDiscoveredRecords();
    }
    BringPeerListToFront();
    HidePanels();
    RemoveRemoteControlHandlers();
  } else if (now == OVCConnectStatus::kConnected) {
    // The reconnect's log-in, or the user's (which ends a count of quick ends).
    m_SessionOfReconnect = std::exchange(m_ReconnectRunning, false);
    // The start time that CountReconnectEnd measures the session's length from; it is set on each
    // move to connected, whoever logged in.
    m_SessionLoginMs = talk_base::TimeMillis();
    if (WiFiPairingMode) {
      const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
      GuiThread::Post([alive] {
        if (AppDelegate* self = alive.Get()) self->HideWifiPreparationWindow();
      });
    }
    HideShellWindow(PeerListWindow());
    if (m_pBasicPanel != nullptr && m_pBasicPanel->window() == nullptr) m_pBasicPanel->showWindow();
    const BelongingsRecordApple* record =
        m_pOVCServer != nullptr ? m_pOVCServer->GetCurrentLoginRecord() : nullptr;
    // Both conditions are needed to minimise: a record of version 0x10002, no record at all, or
    // auto play switched off brings the basic panel to the front instead.
    if (record != nullptr && record->m_Version() >= kMinimiseVersion &&
        AppSetting::defaultSetting()->AutoPlay()) {
      if (m_pBasicPanel != nullptr) m_pBasicPanel->imMin_Click();
    } else {
      if (m_pBasicPanel != nullptr) FrontShellWindow(m_pBasicPanel->PanelWindow());
      // Loaded, not shown: shown and hidden at once, its window would be mapped
      // by a reparenting window manager after the unmap, and left there unpainted.
      if (m_pAdminControlPanel != nullptr && m_pAdminControlPanel->window() == nullptr) {
        m_pAdminControlPanel->PanelWindow();
      }
    }
    RegisterRemoteControlHandlers();
  }
}

// Returns whether to reconnect. An end is quick when the reconnect itself logged in and the
// session lasted less than kReconnectQuickEndMs; this stops an endless loop with a receiver that
// accepts and then drops each session. The flag is used up here, so one session cannot count
// twice.
bool AppDelegate::CountReconnectEnd() {
  const bool quick =
      m_SessionOfReconnect && talk_base::TimeMillis() - m_SessionLoginMs < kReconnectQuickEndMs;
  m_SessionOfReconnect = false;
  // Only an unbroken row counts: after two quick ends, a third makes 3, while a longer session or
  // one the user logged in sets the count back to 0.
  m_ReconnectQuickEnds = quick ? m_ReconnectQuickEnds + 1 : 0;
  if (m_ReconnectQuickEnds < kReconnectQuickEndsToGiveUp) return true;
  LOG(LS_WARNING) << "The receiver ended " << m_ReconnectQuickEnds << " sessions in a row within "
                  << kReconnectQuickEndMs / 1000 << " s of the reconnect's log-in; no reconnect";
  // Starts the count afresh, so that giving up once does not bar the reconnect after a later
  // session.
  m_ReconnectQuickEnds = 0;
  return false;
}

void AppDelegate::CloseSessionWindows() {
  if (m_pBasicPanel != nullptr) m_pBasicPanel->CloseSessionWindows();
  if (m_pAdminControlPanel != nullptr) m_pAdminControlPanel->CloseSessionWindows();
}

void AppDelegate::ShowSessionEndAlert(ShellWindow* window) {
  // The English text until the language has been read.
  const auto text = [](const QString& read, const char* english) {
    return read.isEmpty() ? QString::fromUtf8(english) : read;
  };
  ShellAlerts::Alert alert;
  alert.messageText = text(m_Texts.sessionEnded, kSessionEndedText);
  const OVCServer::SessionEnd end =
      m_pOVCServer != nullptr ? m_pOVCServer->LastSessionEnd() : OVCServer::SessionEnd::kNone;
  // The two known reasons get their own texts; every other value, also kNone when there is no
  // server object, is told as a lost connection.
  alert.informativeText =
      end == OVCServer::SessionEnd::kReceiverEnded
          ? text(m_Texts.receiverEndedSession, kReceiverEndedSessionText)
      : end == OVCServer::SessionEnd::kReceiverStoppedAnswering
          ? text(m_Texts.receiverStoppedAnswering, kReceiverStoppedAnsweringText)
          : text(m_Texts.connectionLost, kConnectionLostText);
  // One at a time: an older end's alert says nothing the newer one does not.
  alert.tag = QLatin1String(kSessionEndAlertTag);
  // Has to come before the new alert is shown: that one carries the same tag and would be closed
  // along with the old one.
  ShellAlerts::CloseAlerts(alert.tag);
  // Not modal: the receivers' list behind it stays usable.
  ShellAlerts::ShowAbove(alert, window, [](int) {});
}

void AppDelegate::RegisterRemoteControlHandlers() {
  // Never a second pair: the manager would dispatch to one of them only.
  if (RemoteControlHandlersRegistered()) return;
  QVSystem* system = QVSystem::defaultQVSystem();
  CommandManagerApple* manager =
      system != nullptr && system->QVPlayer() != nullptr ? system->QVPlayer()->GetCommandManager()
                                                         : nullptr;
  // Without a system, a player or a manager nothing is registered, and the next move to connected
  // tries again.
  if (manager == nullptr) return;
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  // On the delivering thread: only a post to the main thread, no wait, and the
  // return map left empty.
  auto hop = [alive](void (AppDelegate::*twin)()) {
    // Makes one handler per twin method. It captures the liveness handle by value, since the
    // command may arrive on another thread and the posted task may run after this object is gone.
    return [alive, twin](const Map* /*args*/, Map* /*outData*/) {
      GuiThread::Post([alive, twin] {
        if (AppDelegate* self = alive.Get()) (self->*twin)();
      });
    };
  };
  // Kept so that the handlers are later taken off the very manager they were added to, without
  // looking it up through QVSystem again.
  m_RCManager = manager;
  cmdHandleSuspendFromRC =
      manager->AddCommandHandler(kSuspendFromRC, hop(&AppDelegate::PerformSuspendFromRConMainThread));
  cmdHandleStopFromRC =
      manager->AddCommandHandler(kStopFromRC, hop(&AppDelegate::PerformStopFromRConMainThread));
}

// May be called at any time and repeatedly: without a manager it returns, and the handles are set
// to null after removal, so a second call removes nothing. The null handles also let the next
// session register a new pair.
void AppDelegate::RemoveRemoteControlHandlers() {
  if (m_RCManager == nullptr) return;
  if (cmdHandleSuspendFromRC != nullptr) {
    m_RCManager->RemoveCommandHandler(kSuspendFromRC, cmdHandleSuspendFromRC);
  }
  if (cmdHandleStopFromRC != nullptr) {
    m_RCManager->RemoveCommandHandler(kStopFromRC, cmdHandleStopFromRC);
  }
  cmdHandleSuspendFromRC = nullptr;
  cmdHandleStopFromRC = nullptr;
}

// The same hop to the main thread as the registered handlers make, for a direct caller. Both
// arguments are ignored and outData is left untouched.
void AppDelegate::OnSuspendFromRC(const Map* /*args*/, Map* /*outData*/) {
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  GuiThread::Post([alive] {
    if (AppDelegate* self = alive.Get()) self->PerformSuspendFromRConMainThread();
  });
}

void AppDelegate::OnStopFromRC(const Map* /*args*/, Map* /*outData*/) {
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  GuiThread::Post([alive] {
    if (AppDelegate* self = alive.Get()) self->PerformStopFromRConMainThread();
  });
}

// The admin panel is chosen only when its window is the one last brought to the front by
// ShowAdminControlPanel. In the other cases the basic panel is returned, which may be null.
ControlPanelController* AppDelegate::FrontPanel() const {
  if (m_AdmPanelWindow != nullptr && m_pAdminControlPanel != nullptr &&
      m_AdmPanelWindow == m_pAdminControlPanel->PanelWindow()) {
    return m_pAdminControlPanel.get();
  }
  return m_pBasicPanel.get();
}

namespace {

// Presses |button| through |press| as a user would: the pressed look, the action,
// the normal look again. Nothing for an absent, disabled or hidden button.
void PressPanelButton(ShellButton* button, const std::function<void()>& press) {
  if (button == nullptr || !button->isEnabled() || button->isHidden()) return;
  button->setState(0);
  button->redraw();
  // Runs the whole click action before the button's look is restored, so the button has to outlive
  // the action.
  press();
  button->setState(1);
}

}  // namespace

void AppDelegate::PerformSuspendFromRConMainThread() {
  ControlPanelController* panel = FrontPanel();
  if (panel == nullptr) return;
  // Suspend goes through the play button, so it follows that button's rules: while it is disabled
  // or hidden, the command does nothing. Unlike stop, it does not ask whether the feature is
  // running.
  PressPanelButton(panel->PlayButton(), [panel] { panel->imPlay_Click(); });
}

void AppDelegate::PerformStopFromRConMainThread() {
  // The server is asked for the feature's status, not the button, so a stop that arrives with
  // nothing running ends here with a log line.
  if (m_pOVCServer == nullptr || FeatureStatusOf(m_pOVCServer->FeatureStatus()) != OVCFeatureStatus::kRunning) {
    LOG(LS_INFO) << "Suspend signal from RC - feature not running, so can not stop";
    return;
  }
  ControlPanelController* panel = FrontPanel();
  if (panel == nullptr) return;
  PressPanelButton(panel->StopButton(), [panel] { panel->imStop_Click(); });
}

// --- Wi-Fi and dongle flows -------------------------------------------------

int32_t AppDelegate::StartMirrorTries() {
  // Callers must have tested m_pBasicPanel. Any result other than 0 is tried again, and the last
  // one is returned: -8, -8, 0 gives 0, while three times -8 gives -8. The -1 stands only until
  // the first try.
  int32_t result = -1;
  for (int i = 0; i < kStartMirrorTries; ++i) {
    result = m_pBasicPanel->StartMirrorwithResult();
    if (result == 0) break;
  }
  return result;
}

void AppDelegate::OnWifiPairingFlowStatusChange(const QVariant& argument) {
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  // The one status handled here is kAutoPlaying, which the pairing flow reports once the server is
  // connected; the others are left to the pairing panel.
  if (!change || WifiPairingStatusOf(change->newValue) != WifiPairingStatus::kAutoPlaying) return;
  LOG(LS_INFO) << "WifiPairing Flow Status - server connected";
  if (!IsBrisolaHost()) HideWifiPreparationWindow();
  // Auto play applies to a session in normal control mode, in an auto-login mode, and not to a
  // Brisola host, which keeps its preparation window and goes to conference mode in
  // OnDongleServerConnected.
  if (m_pOVCServer == nullptr || ControlModeOf(m_pOVCServer->CurrentControlMode()) != OVCControlMode::kNormal ||
      !IsAutoLoginMode() || IsBrisolaHost()) {
    return;
  }
  if (!AppSetting::defaultSetting()->AutoPlay()) {
    LOG(LS_INFO) << "WiFiPairingWindow - step4 - auto playing do not require";
    return;
  }
  LOG(LS_INFO) << "WiFiPairingWindow - step4 - auto playing require";
  if (m_pBasicPanel == nullptr) return;
  if (ShellButton* play = m_pBasicPanel->PlayButton()) {
    play->setState(0);
    play->redraw();
  }
  // Created before the starts so that it can tell afterwards whether the session ended while they
  // turned the loop.
  const SessionEndWatch session(*m_pOVCServer);
  const int32_t result = StartMirrorTries();
  if (result == 0) {
    LOG(LS_INFO) << "WiFiPairingWindow - step4 - auto playing success";
    return;
  }
  // A positive result is not taken as an error: no panel comes to the front and no alert is shown.
  // The code below deals with negative results.
  if (result > 0) return;
  // The starts turned the loop: a session that ended meanwhile gets no panel and
  // no alert (its own alert says what happened).
  if (session.EndedFor("auto play")) return;
  LOG(LS_INFO) << "auto play error code = " << result;
  FrontShellWindow(m_pBasicPanel->PanelWindow());
  if (result == kDeviceInUse) ShowDeviceInUse();
  LOG(LS_INFO) << "WiFiPairingWindow - step4 - auto playing fail";
}

void AppDelegate::ShowDeviceInUse() {
  ShellAlerts::Alert alert;
  alert.messageText = QStringLiteral("Error");
  alert.informativeText = QStringLiteral("Device in use");
  ShellAlerts::ShowModal(alert);
}

void AppDelegate::SetPreparationMessage(const QString& text) {
  if (m_SystemPreparationController != nullptr) m_SystemPreparationController->setMessage(text);
}

void AppDelegate::OnDongleMounted(const QVariant& /*argument*/) {
  LOG(LS_INFO) << "dongle mounted - reload the saved pairings";
  if (m_pWifiListController != nullptr) m_pWifiListController->DeviceLoad();
}

void AppDelegate::OnDongleFlowStatusChange(const QVariant& argument) {
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int32_t oldStatus = change->oldValue;
  const int32_t newStatus = change->newValue;
  // Taken once for the whole switch and captured by the posted task, which may run after this
  // object is gone.
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  switch (DongleFlowStatusOf(newStatus)) {
    case DongleFlowStatus::kWifiSearching:
      LOG(LS_INFO) << "dongle flow state - wifi Searching";
      SetPreparationMessage(m_Texts.searching);
      if (!WiFiPairingMode && m_pPeerListController != nullptr) {
        // The discovery window is disabled while the dongle flow works, so the user cannot pick a
        // receiver meanwhile. OnDongleServerConnected enables it again, and so does
        // OnDongleException after a failure in one of the states it lists.
        if (ShellWindow* window = m_pPeerListController->PanelWindow()) window->setEnable(false);
      }
      break;
    case DongleFlowStatus::kWifiConnecting:
      LOG(LS_INFO) << "dongle flow state - wifi Connecting";
      if (m_SystemPreparationController != nullptr) {
        // The flow starts the change once the loop has had time to draw this.
        SetPreparationMessage(m_Texts.changingAP);
      }
      break;
    case DongleFlowStatus::kWifiConnected:
      LOG(LS_INFO) << "dongle flow state - wifi connected";
      if (m_SystemPreparationController != nullptr) {
        SetPreparationMessage(m_Texts.waitingForDevice);
        // Starts the wait that asks the user whether to go on. It is tied to the preparation
        // window, which shows that the program is waiting; without that window no question comes.
        SetDiscoveryTimer(true);
      }
      LOG(LS_INFO) << "Dongle - step3 - connect device";
      if (m_DongleFlowController != nullptr) {
        // The next step of the flow has to be requested here; the flow does not go from Wi-Fi to
        // the server by itself. Null is passed as the window when there is no basic panel.
        m_DongleFlowController->ServerConnect(m_pBasicPanel != nullptr ? m_pBasicPanel->PanelWindow()
                                                                       : nullptr);
      }
      break;
    case DongleFlowStatus::kServerDiscovering:
      LOG(LS_INFO) << "dongle flow state - server discovering";
      break;
    case DongleFlowStatus::kServerConnecting:
      LOG(LS_INFO) << "dongle flow state - server connecting";
      GuiThread::Post([alive] {
        AppDelegate* self = alive.Get();
        if (self == nullptr) return;
        AppDelegate* delegate = self;
        delegate->SetPreparationMessage(delegate->m_Texts.autoLogin);
        if (!delegate->WiFiPairingMode && delegate->m_pPeerListController != nullptr) {
          delegate->ShowPeerListWindow();
        }
      });
      break;
    case DongleFlowStatus::kServerConnected:
      LOG(LS_INFO) << "dongle flow state - server connected";
      OnDongleServerConnected();
      break;
    case DongleFlowStatus::kStandby:
      LOG(LS_INFO) << "dongle flow state - standby";
      break;
    case DongleFlowStatus::kException:
      LOG(LS_INFO) << "dongle flow state - exception";
      OnDongleException(oldStatus);
      break;
    default:
      break;
  }
}

void AppDelegate::OnDongleServerConnected() {
  if (!WiFiPairingMode && m_pPeerListController != nullptr) {
    if (ShellWindow* window = m_pPeerListController->PanelWindow()) window->setEnable(true);
  }
  if ((ModeIs("Brisola") || ModeIs("Tamsink") || ModeIs("Tamsink_MultiSaved")) &&
      m_bSavedDataExist && m_pWifiListController != nullptr && m_DongleFlowController != nullptr) {
    m_pWifiListController->SelectPairingData(m_DongleFlowController->GetDeviceName());
  }
  // A Brisola host keeps the preparation window, since it still has to show the "changing mode"
  // text below. Other programs are done with it at this point.
  if (!IsBrisolaHost()) ClosePreparationWindow();
  const OVCControlMode controlMode =
      m_pOVCServer != nullptr ? ControlModeOf(m_pOVCServer->CurrentControlMode()) : OVCControlMode::kNormal;
  if (controlMode == OVCControlMode::kNormal && IsAutoLoginMode()) {
    if (IsBrisolaHost()) {
      const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
      GuiThread::Post([alive] {
        if (AppDelegate* self = alive.Get()) self->SetPreparationMessage(self->m_Texts.changingMode);
      });
      if (m_pBasicPanel != nullptr) {
        HideShellWindow(m_pBasicPanel->PanelWindow());
        // A Brisola host starts in conference mode instead of mirroring. The basic panel's window
        // is hidden first, though its controller still performs the click.
        m_pBasicPanel->imConference_Click();
      }
      return;
    }
    if (!AppSetting::defaultSetting()->AutoPlay()) {
      LOG(LS_INFO) << "Dongle - step4 - auto playing do not require";
      return;
    }
    LOG(LS_INFO) << "Dongle - step4 - auto playing require";
    if (m_pBasicPanel == nullptr) return;
    if (ShellButton* play = m_pBasicPanel->PlayButton()) {
      play->setState(0);
      play->redraw();
    }
    const int32_t result = StartMirrorTries();
    if (result == 0) {
      // After a successful start the panel is minimised. Of the failures, only a device in use is
      // told to the user; the rest end quietly, with the panel left as it is.
      m_pBasicPanel->imMin_Click();
      LOG(LS_INFO) << "Dongle - step4 - auto playing success";
    } else if (result == kDeviceInUse) {
      ShowDeviceInUse();
    }
    return;
  }
  // The window kept for a Brisola host above is closed here when the control mode is no longer
  // normal, as there is then no mode change to wait for.
  if (controlMode != OVCControlMode::kNormal && IsBrisolaHost()) ClosePreparationWindow();
}

// Works in two parts. The windows and the alert are handled in a posted task, in a later turn of
// the loop; the end of the program on a removed dongle is decided at once below, before that task
// has run.
void AppDelegate::OnDongleException(int32_t oldStatus) {
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  GuiThread::Post([alive, oldStatus] {
    AppDelegate* self = alive.Get();
    if (self == nullptr) return;
    AppDelegate* delegate = self;
    delegate->HidePreparationWindow();
    const DongleFlowStatus old = DongleFlowStatusOf(oldStatus);
    // In these states the user was waiting for a connection that has now failed, so the list is
    // enabled and shown again. After any other state the windows stay as they are.
    if (old == DongleFlowStatus::kWifiSearching || old == DongleFlowStatus::kWifiConnecting ||
        old == DongleFlowStatus::kServerDiscovering || old == DongleFlowStatus::kServerConnecting) {
      if (delegate->m_pWifiListController != nullptr) {
        delegate->m_pWifiListController->SetSceneState(0);
      }
      if (!delegate->WiFiPairingMode && delegate->m_pPeerListController != nullptr) {
        if (ShellWindow* window = delegate->m_pPeerListController->PanelWindow()) {
          window->setEnable(true);
        }
      }
      delegate->ShowPeerListWindow();
    }
    // Read when the task runs, not when it was posted, so the alert tells the exception that holds
    // at that time. A kNone brings no alert, and the preparation window is still closed.
    const int32_t code = delegate->m_DongleFlowController != nullptr
                             ? delegate->m_DongleFlowController->Exception()
                             : 0;
    delegate->ShowDongleErrorMessage(QString(), code);
    delegate->ClosePreparationWindow();
  });
  // Only a removed dongle ends the program; after any other exception the user can go on from the
  // list.
  if (m_DongleFlowController == nullptr ||
      DongleFlowExceptionOf(m_DongleFlowController->Exception()) != DongleFlowException::kDongleRemoved) {
    return;
  }
  // The exit goes through the part the user is working with: the basic panel in a session,
  // otherwise the list of the current mode. With none of these, as when the dongle vanished during
  // binding, the application quits directly.
  if (DongleFlowStatusOf(oldStatus) == DongleFlowStatus::kServerConnected) {
    if (m_pBasicPanel != nullptr) m_pBasicPanel->ExitSystem();
  } else if (m_pWifiListController != nullptr && WiFiPairingMode) {
    m_pWifiListController->ExitApp();
  } else if (m_pPeerListController != nullptr) {
    m_pPeerListController->ExitApp();
  } else {
    ShellAlerts::QuitApplication(0);
  }
}

void AppDelegate::OnSystemPreparationCancel(const QVariant& /*argument*/) {
  // Cancelling the preparation ends the program. This is why ClosePreparationWindow drops the
  // subscription before it closes the window itself.
  ShellAlerts::QuitApplication(0);
}

void AppDelegate::applicationDidChangeScreenParameters() {
  LOG(LS_INFO) << "Display change";
  if (m_pScreenMirror != nullptr) m_pScreenMirror->OnScreenChanged();
}

// --- The waiting-for-device timer -------------------------------------------

void AppDelegate::SetDiscoveryTimer(bool arm) {
  // Arming is posted to a later turn of the loop, while stopping takes effect at once.
  if (arm) {
    const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
    GuiThread::Post([alive] {
      if (AppDelegate* self = alive.Get()) self->ArmDiscoveryTimer();
    });
    return;
  }
  LOG(LS_INFO) << "Stop waiting belonging record timer...";
  StopDiscoveryTimer();
}

void AppDelegate::ArmDiscoveryTimer() {
  LOG(LS_INFO) << "Start waiting belonging record timer...";
  // A timer replaced while armed would still tick and ask a second time.
  StopDiscoveryTimer();
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  // The timer's id is known only after StartTimer returns, when the callback already exists, so
  // the two share this cell. A tick before the id is stored would read 0, which onTick treats as
  // the armed timer.
  auto id = std::make_shared<uint64_t>(0);
  m_DiscoveryTimer = GuiThread::StartTimer(m_Options.discoveryTimerMs, [alive, id] {
    if (AppDelegate* self = alive.Get()) self->onTick(*id);
  });
  *id = m_DiscoveryTimer;
}

void AppDelegate::StopDiscoveryTimer() {
  // An id of 0 means that no timer is armed, so stopping twice is harmless. Every place that
  // cancels the timer has to set it back to 0.
  if (m_DiscoveryTimer != 0) GuiThread::CancelTimer(m_DiscoveryTimer);
  m_DiscoveryTimer = 0;
}

void AppDelegate::onTick(uint64_t timer) {
  LOG(LS_INFO) << "OnTick: ASK waiting belonging record timer...";
  // A tick of a timer that is no longer the armed one leaves the armed one be.
  if (timer == 0 || timer == m_DiscoveryTimer) StopDiscoveryTimer();
  auto visible = [](ControlPanelController* panel) {
    ShellWindow* window = panel != nullptr ? panel->window() : nullptr;
    return window != nullptr && window->isVisible();
  };
  // A visible panel means that a session is up and there is nothing left to wait for, so the tick
  // ends without a question. The timer has already been stopped above.
  if (visible(m_pBasicPanel.get()) || visible(m_pAdminControlPanel.get())) return;
  // The scan rests while the question is open; actSelect starts it again if the user wants to keep
  // waiting.
  if (QVSystem* system = QVSystem::defaultQVSystem()) system->StopScanBelongings();
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.warning;
  alert.informativeText = m_Texts.keepWaiting;
  alert.buttons = QStringList{m_Texts.yes, m_Texts.no};
  const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
  // The answer comes later through the callback, possibly after this object is gone, hence the
  // handle. No window is passed as the parent.
  ShellAlerts::ShowSheet(alert, nullptr, [alive](int code) {
    if (AppDelegate* self = alive.Get()) self->actSelect(code);
  });
}

void AppDelegate::actSelect(int32_t code) {
  // The default button keeps waiting: the timer is armed and the scan started again, in a later
  // turn. Any other code gives up the wait.
  if (code == ShellAlerts::kDefaultReturn) {
    const LivenessToken<AppDelegate>::Handle alive = m_Alive.Watch();
    GuiThread::Post([alive] {
      AppDelegate* self = alive.Get();
      if (self == nullptr) return;
      LOG(LS_INFO) << "OnTick: Start waiting belonging record timer...";
      self->ArmDiscoveryTimer();
      if (QVSystem* system = QVSystem::defaultQVSystem()) system->StartScanBelongings();
    });
    return;
  }
  LOG(LS_INFO) << "OnTick: Stop waiting belonging record timer...";
  if (m_pWifiListController != nullptr) m_pWifiListController->SetSceneState(0);
  if (m_DongleFlowController != nullptr) {
    // The exception is cleared before the status changes, because OnDongleException reads it: with
    // kNone it shows no error and does not end the program, so giving up the wait just tidies the
    // windows.
    m_DongleFlowController->setException(DongleFlowException::kNone);
    m_DongleFlowController->setFlowStatus(DongleFlowStatus::kException);
  }
  // Hides the window in this turn; the clean-up in OnDongleException is posted and closes it for
  // good later.
  HidePreparationWindow();
}
