/*
 * Holds the program's settings in one lazily created object and moves them between memory, the
 * feature-set file, the user's settings file and the SecretStore. Loading works in layers: the
 * constructor's defaults, then the presets of the feature-set file, then the saved values, which
 * count only while AutoSave is on. Saving writes the values back, or erases them when AutoSave is
 * off. The file-sharing PIN takes its own road through the SecretStore. Setters with an event
 * raise it with sender, old and new value when the value really changes; several fields are also
 * written directly, without an event.
 */
#include "app/AppSetting.h"

#include <memory>
#include <string>

#include "app/DesktopModes.h"
#include "app/ShellAlerts.h"
#include "app/ShellResources.h"
#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "platform/SecretStore.h"

namespace {

constexpr char kSettingFeatureSetPath[] = "UI/Default/FeatureSet.dat";
constexpr char kPresetSection[] = "CustomerPreSet";
constexpr char kOpenConfigDomain[] = "Open config";
constexpr int kOpenConfigErrorCode = 200;
constexpr char kXmlFormatError[] = "XML format error";
// The PIN's name in the SecretStore, and the settings key it once had.
constexpr char kFileSharePinKey[] = "FileSharePinCode";

// Every key SaveSetting writes besides "AutoSave" (and removes with it off).
constexpr const char* kSavedSettingKeys[] = {
    "ExtendMode",     "MirrorMain",      "AutoAdj",         "AspectRatio",
    "AutoRatio",      "FPSConstraint",   "EO_BitRate",      "EO_Profile",
    "USBBackChannel", "RemoteCursor",    "FileShareEnable", kFileSharePinKey,
    "FileShareRootPath", "Language",     "AutoPlay"};

// Main thread only.
std::unique_ptr<AppSetting>& DefaultSettingSlot() {
  // The holder is allocated once and never deleted, so no static destructor destroys the settings
  // at process exit; they go when ReleaseDefaultSetting resets the slot.
  static auto* slot = new std::unique_ptr<AppSetting>();
  return *slot;
}

int32_t IntSetting(const UserDefaults& defaults, const char* key) {
  return static_cast<int32_t>(defaults.integerForKey(QString::fromLatin1(key)));
}

// A PIN left in the settings file (written there by an older build) moves to the
// SecretStore and its key goes. Answers the PIN found, null when none.
QString MovePinOutOfSettings(UserDefaults& defaults, SecretStore& secrets) {
  // Returning the PIN lets LoadSetting still use it in this run when the store refused it. An
  // empty PIN is not stored, but its key is removed all the same.
  const QString key = QString::fromLatin1(kFileSharePinKey);
  if (!defaults.contains(key)) return QString();
  const QString pin = defaults.stringForKey(key);
  if (!pin.isEmpty() && !secrets.Store(kFileSharePinKey, pin.toStdString())) {
    LOG(LS_WARNING) << "AppSetting: the file-sharing PIN found in the settings is kept in memory only";
  }
  // The key goes whether or not the store took the PIN, and synchronize follows at once, so the
  // settings file does not keep it until the next save.
  defaults.removeObjectForKey(key);
  defaults.synchronize();
  LOG(LS_INFO) << "AppSetting: the file-sharing PIN moved out of the settings file";
  return pin;
}

}  // namespace

AppSetting* AppSetting::defaultSetting() {
  auto& slot = DefaultSettingSlot();
  // After a release the next call makes a fresh object with the defaults of Reset2Default; the
  // saved values come back only through LoadSetting.
  if (!slot) slot = std::make_unique<AppSetting>();
  return slot.get();
}

// Pointers handed out by defaultSetting dangle from here on.
void AppSetting::ReleaseDefaultSetting() { DefaultSettingSlot().reset(); }

AppSetting::AppSetting() { Reset2Default(this); }

AppSetting::~AppSetting() = default;

QString AppSetting::GetResourcesFilePath(const QString& relative) {
  return ShellResourcePath(relative);
}

// Mirror mode, mirror display, streaming mode, auto ratio and aspect ratio go through their
// setters and so tell their listeners of a change; the other fields are overwritten silently. Null
// is ignored.
void AppSetting::Reset2Default(AppSetting* setting) {
  if (setting == nullptr) return;
  setting->setMirrorMode(0);
  setting->setMirrorDisplay(0);
  setting->setStreamingMode(0);
  setting->setAutoRatio(true);
  setting->setAspectRatio(0);
  setting->m_AutoAdj = false;
  setting->m_AutoSave = false;
  setting->m_bUSBBackChannelEnable = false;
  setting->m_bRemoteCursorEnable = false;
  setting->m_AutoPlay = false;
  setting->m_AutoPlayEnable = false;
  setting->m_ResolutionType = 0;
  setting->m_bLanCode = QStringLiteral("en");
  setting->m_strUpdateUul = QString();
  setting->m_iFPSConstraint = 35;
  setting->m_iEO_ProfileIdx = 0;
  setting->m_iEO_BitRate = -1;
  setting->m_bDisableOverlayBlending = false;
  setting->m_bFileShareEnable = false;
  setting->m_FileSharePinCode = QString();
  setting->m_FileShareRootPath = QString();
  setting->m_bAutoScaleDown = false;
  setting->m_RadioBand = QStringLiteral("2.4 GHz");
  setting->strAdmPwd = QString();
  setting->m_AdmControlPanelScheme = 0;
  setting->m_JoinerID = QString();
}

// Every path answers true, a null setting and an unreadable feature set included, so the result
// does not tell whether anything was loaded.
bool AppSetting::LoadSetting(AppSetting* setting) {
  if (setting == nullptr) return true;
  const QString path = GetResourcesFilePath(QString::fromLatin1(kSettingFeatureSetPath));
  LOG(LS_INFO) << "path " << (path.isNull() ? std::string("(null)") : path.toStdString());
  FunConfigReader reader;
  // A feature set that is not there or cannot be read is passed over without an alert. Only
  // content that fails to parse shows one, and loading then goes on with the user's settings.
  if (!path.isNull() && reader.initWithContentsOfFile(path.toStdString()) && reader.XMLContent()) {
    if (reader.ParseConfig()) {
      setting->setUSBBackChannelEnable(
          reader.boolValueForAttribute("USBBackChannelEnable", kPresetSection, false));
      setting->setRemoteCursorEnable(
          reader.boolValueForAttribute("RemoteCursorEnable", kPresetSection, false));
      setting->setAutoSave(reader.boolValueForAttribute("AutoSaveEnable", kPresetSection, false));
      setting->setAutoAdj(reader.boolValueForAttribute("AutoAdjEnable", kPresetSection, false));
      setting->setAutoPlay(reader.boolValueForAttribute("AutoPlayEnable", kPresetSection, false));
      setting->m_bAutoScaleDown =
          reader.boolValueForAttribute("AutoScaleDownEnable", kPresetSection, false);
    } else {
      ShellAlerts::ShowError(QString::fromLatin1(kOpenConfigDomain), kOpenConfigErrorCode,
                             QString::fromLatin1(kXmlFormatError));
    }
  }

  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  const std::shared_ptr<SecretStore> secrets = DefaultSecretStore();
  // This runs before the AutoSave checks because both can return early; the PIN has to leave the
  // settings file on those paths too.
  const QString movedPin = MovePinOutOfSettings(*defaults, *secrets);

  // Without a stored "AutoSave" the value now held, normally the feature set's, becomes the stored
  // one. From then on the stored value wins: a preset of true stored here still gives true on a
  // later load, even if the feature set has changed to false by then.
  if (!defaults->contains(QStringLiteral("AutoSave"))) {
    defaults->setBool(setting->AutoSave(), QStringLiteral("AutoSave"));
    setting->setLanCode(defaults->stringForKey(QStringLiteral("Language")));
    defaults->synchronize();
    LOG(LS_INFO) << "standardUserDefaults - AutoSave = nil";
    return true;
  }
  setting->setAutoSave(defaults->boolForKey(QStringLiteral("AutoSave")));
  // With AutoSave off only the language is read, and the presets applied above stay in effect.
  if (!setting->AutoSave()) {
    setting->setLanCode(defaults->stringForKey(QStringLiteral("Language")));
    return true;
  }

  // Only two bits are stored for the desktop mode. ExtendMode gives mode 1 and leaves the mirror
  // display as it is; otherwise the mode is 0 and MirrorMain picks display 0 when true, 1 when
  // false.
  if (defaults->boolForKey(QStringLiteral("ExtendMode"))) {
    setting->setMirrorMode(1);
  } else {
    setting->setMirrorMode(0);
    setting->setMirrorDisplay(defaults->boolForKey(QStringLiteral("MirrorMain")) ? 0 : 1);
  }
  setting->setAspectRatio(IntSetting(*defaults, "AspectRatio"));
  setting->setAutoRatio(defaults->boolForKey(QStringLiteral("AutoRatio")));
  // A missing key keeps the feature set's preset, as for USBBackChannel and RemoteCursor below.
  if (defaults->contains(QStringLiteral("AutoAdj"))) {
    setting->setAutoAdj(defaults->boolForKey(QStringLiteral("AutoAdj")));
  }
  setting->m_iFPSConstraint = IntSetting(*defaults, "FPSConstraint");
  setting->m_iEO_BitRate = IntSetting(*defaults, "EO_BitRate");
  setting->m_iEO_ProfileIdx = IntSetting(*defaults, "EO_Profile");
  // Read as a number, so any non-zero value counts as on. The field is written directly and raises
  // no event.
  if (defaults->contains(QStringLiteral("USBBackChannel"))) {
    setting->m_bUSBBackChannelEnable = defaults->integerForKey(QStringLiteral("USBBackChannel")) != 0;
  }
  if (defaults->contains(QStringLiteral("RemoteCursor"))) {
    setting->m_bRemoteCursorEnable = defaults->integerForKey(QStringLiteral("RemoteCursor")) != 0;
  }
  setting->m_bFileShareEnable = defaults->boolForKey(QStringLiteral("FileShareEnable"));
  std::string pin;
  // The store's PIN wins over the one just moved, which is used only when the lookup finds
  // nothing.
  if (secrets->Lookup(kFileSharePinKey, &pin)) {
    setting->m_FileSharePinCode = QString::fromStdString(pin);
  } else {
    // Null when there is none; the PIN just moved when the store could not keep it.
    setting->m_FileSharePinCode = movedPin;
  }
  setting->m_FileShareRootPath = defaults->stringForKey(QStringLiteral("FileShareRootPath"));
  setting->setLanCode(defaults->stringForKey(QStringLiteral("Language")));
  // Unlike AutoAdj, a missing key does not keep the preset: auto play is then on, even if the
  // feature set said false.
  setting->m_AutoPlay = defaults->contains(QStringLiteral("AutoPlay"))
                            ? defaults->boolForKey(QStringLiteral("AutoPlay"))
                            : true;
  return true;
}

// The counterpart of LoadSetting. It also answers true in every case; a PIN that could not be
// stored is only logged.
bool AppSetting::SaveSetting(AppSetting* setting) {
  if (setting == nullptr) return true;
  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  const std::shared_ptr<SecretStore> secrets = DefaultSecretStore();
  if (setting->AutoSave()) {
    // In extend mode MirrorMain is left untouched, so the last mirror choice stays in the file. In
    // mirror mode only "display 0 or not" is kept: display 2 would be saved as false and loaded as
    // 1.
    if (DesktopModeOf(setting->MirrorMode()) == DesktopMode::kExtend) {
      defaults->setBool(true, QStringLiteral("ExtendMode"));
    } else {
      defaults->setBool(false, QStringLiteral("ExtendMode"));
      defaults->setBool(setting->MirrorDisplay() == 0, QStringLiteral("MirrorMain"));
    }
    defaults->setBool(setting->AutoAdj(), QStringLiteral("AutoAdj"));
    defaults->setBool(setting->AutoRatio(), QStringLiteral("AutoRatio"));
    defaults->setInteger(setting->AspectRatio(), QStringLiteral("AspectRatio"));
    defaults->setInteger(setting->m_iFPSConstraint, QStringLiteral("FPSConstraint"));
    defaults->setInteger(setting->m_iEO_BitRate, QStringLiteral("EO_BitRate"));
    defaults->setInteger(setting->m_iEO_ProfileIdx, QStringLiteral("EO_Profile"));
    defaults->setBool(setting->USBBackChannelEnable(), QStringLiteral("USBBackChannel"));
    defaults->setBool(setting->RemoteCursorEnable(), QStringLiteral("RemoteCursor"));
    defaults->setBool(setting->m_bFileShareEnable, QStringLiteral("FileShareEnable"));
    // The PIN goes to the SecretStore, never into the settings file.
    defaults->removeObjectForKey(QString::fromLatin1(kFileSharePinKey));
    // A null PIN means there is none and clears the stored one, so an old PIN cannot return at the
    // next load.
    if (setting->m_FileSharePinCode.isNull()) {
      secrets->Remove(kFileSharePinKey);
    } else if (!secrets->Store(kFileSharePinKey, setting->m_FileSharePinCode.toStdString())) {
      LOG(LS_WARNING) << "AppSetting: the file-sharing PIN was not kept";
    }
    defaults->setString(setting->m_FileShareRootPath, QStringLiteral("FileShareRootPath"));
    defaults->setString(setting->LanCode(), QStringLiteral("Language"));
    defaults->setBool(setting->AutoPlay(), QStringLiteral("AutoPlay"));
  } else {
    // A key written in the branch above but absent from this list would stay in the file after
    // AutoSave is turned off.
    for (const char* key : kSavedSettingKeys) {
      const QString name = QString::fromLatin1(key);
      if (defaults->contains(name)) defaults->removeObjectForKey(name);
    }
    // The PIN lives outside the settings file, so the loop above does not reach it.
    secrets->Remove(kFileSharePinKey);
  }
  // Written in both branches, since LoadSetting takes a missing "AutoSave" for a first run and
  // would fall back to the preset.
  defaults->setBool(setting->AutoSave(), QStringLiteral("AutoSave"));
  defaults->synchronize();
  return true;
}

// The event carries this object's bare pointer, so a handler must not keep it beyond
// ReleaseDefaultSetting.
QVariant AppSetting::Sender() { return QVariant::fromValue(this); }

// The field is written before the event is raised, so a handler that reads the getter sees the new
// value. Going from 0 to 2 raises [sender, 0, 2]; setting 2 again raises nothing, which also stops
// a handler that writes the same value back from looping.
void AppSetting::SetInt(int32_t* field, int32_t value, OVCEvent* event) {
  if (*field == value) return;
  const int32_t old = *field;
  *field = value;
  event->Raise(QVariantList{Sender(), QVariant(old), QVariant(value)});
}

void AppSetting::SetBool(bool* field, bool value, OVCEvent* event) {
  if (*field == value) return;
  const bool old = *field;
  *field = value;
  event->Raise(QVariantList{Sender(), QVariant(old), QVariant(value)});
}

void AppSetting::setMirrorMode(int32_t value) { SetInt(&m_MirrorMode, value, &m_MirrorModeChanged); }
void AppSetting::setMirrorDisplay(int32_t value) {
  SetInt(&m_MirrorDisplay, value, &m_MirrorDisplayChanged);
}
void AppSetting::setStreamingMode(int32_t value) {
  SetInt(&m_StreamingMode, value, &m_StreamingModeChanged);
}
void AppSetting::setResolutionIndex(int32_t value) {
  SetInt(&m_ResolutionIndex, value, &m_ResolutionIndexChanged);
}
void AppSetting::setAspectRatio(int32_t value) {
  SetInt(&m_AspectRatio, value, &m_AspectRatioChanged);
}
void AppSetting::setResolutionType(int32_t value) {
  SetInt(&m_ResolutionType, value, &m_ResolutionTypeChanged);
}

// SetBool cannot serve here because the field is an int32.
void AppSetting::setAutoRatio(bool value) {
  // The int32 field holds 0 or 1; the event carries booleans.
  const bool old = m_AutoRatio != 0;
  if (old == value) return;
  m_AutoRatio = value ? 1 : 0;
  m_AutoRatioChanged.Raise(QVariantList{Sender(), QVariant(old), QVariant(value)});
}

void AppSetting::setAutoAdj(bool value) { SetBool(&m_AutoAdj, value, &m_AutoAdjChanged); }
void AppSetting::setAutoSave(bool value) { SetBool(&m_AutoSave, value, &m_AutoSaveChanged); }
void AppSetting::setUSBBackChannelEnable(bool value) {
  SetBool(&m_bUSBBackChannelEnable, value, &m_USBBackChannelEnableChanged);
}
void AppSetting::setRemoteCursorEnable(bool value) {
  SetBool(&m_bRemoteCursorEnable, value, &m_RemoteCursorEnableChanged);
}
void AppSetting::setAutoPlay(bool value) { SetBool(&m_AutoPlay, value, &m_AutoPlayChanged); }
void AppSetting::setAutoPlayEnable(bool value) {
  SetBool(&m_AutoPlayEnable, value, &m_AutoPlayEnableChanged);
}

// Qt's comparison treats a null and an empty string as equal, so the isNull test is what lets null
// replace "" and the reverse. No event is raised.
void AppSetting::setLanCode(const QString& value) {
  // Null and empty differ here: a missing "Language" leaves LanCode null.
  if (value != m_bLanCode || value.isNull() != m_bLanCode.isNull()) m_bLanCode = value;
}
void AppSetting::setSoftUpdateUrl(const QString& value) {
  if (value != m_strUpdateUul || value.isNull() != m_strUpdateUul.isNull()) m_strUpdateUul = value;
}
void AppSetting::setConferenceAdmPassword(const QString& value) { strAdmPwd = value; }
void AppSetting::setJoinerID(const QString& value) { m_JoinerID = value; }
