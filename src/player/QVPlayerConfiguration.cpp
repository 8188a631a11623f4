/*
 * Fills a set of keyed properties with defaults on construction, removes them on destruction and
 * offers typed reads of them. Each read fetches the value afresh through GetProperty, looks at its
 * kind and converts it inside a try block, so a NumBaseException ends as the fallback or an empty
 * string and does not reach the caller.
 */
#include "player/QVPlayerConfiguration.h"

#include <cstdlib>

#include "core/NumBaseException.h"

namespace {

// Fixed tester account of the product's test tools.
constexpr char kTesterName[] = "KDWorvinGalbek";
constexpr char kTesterPassword[] = "ZRGandor5273";

// The destructor walks this table, so a key added in the constructor needs an entry here too, or
// that loop would not remove it.
constexpr const char* kAllKeys[] = {
    kQVDesktopEnable,      kQVCamEnable,          kQVFTEnable,
    kQVDesktopUserName,    kQVDesktopPassword,    kQVDesktopTesterName,
    kQVDesktopTesterPassword, kQVPlayerConfigLogFile, kQVPlayerConfigAllowedPeerType,
};

// Built during static initialisation (and on first use before that).
QVPlayerConfiguration* const g_StaticInstance = QVPlayerConfiguration::GetInstance();

}  // namespace

QVPlayerConfiguration::QVPlayerConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(kQVDesktopEnable, QVObj(true));
  AddProperty(kQVCamEnable, QVObj(true));
  AddProperty(kQVFTEnable, QVObj(false));
  AddProperty(kQVDesktopUserName, QVObj(""));
  AddProperty(kQVDesktopPassword, QVObj(""));
  AddProperty(kQVDesktopTesterName, QVObj(kTesterName));
  AddProperty(kQVDesktopTesterPassword, QVObj(kTesterPassword));
  AddProperty(kQVPlayerConfigLogFile, QVObj(DefaultLogFilePath()));
  AddProperty(kQVPlayerConfigAllowedPeerType, QVObj(static_cast<uint32_t>(kDefaultAllowedPeerType)));
}

QVPlayerConfiguration::~QVPlayerConfiguration() {
  for (const char* key : kAllKeys) RemoveProperty(key);
}

QVPlayerConfiguration* QVPlayerConfiguration::GetInstance() {
  static QVPlayerConfiguration instance;
  return &instance;
}

std::string QVPlayerConfiguration::DefaultLogFilePath() {
  return LogFilePathFor(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

// With "/s" and "/home/u" this gives "/s/QVPlayer.log"; with "s" and "/home/u" it gives
// "/home/u/.local/state/QVPlayer.log". An empty |home| counts as unset.
std::string QVPlayerConfiguration::LogFilePathFor(const char* xdg_state_home, const char* home) {
  // The XDG rules ignore a relative XDG_STATE_HOME.
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    return std::string(xdg_state_home) + "/" + kLogFileName;
  }
  if (home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.local/state/" + kLogFileName;
  }
  return std::string();
}

bool QVPlayerConfiguration::GetBool(const std::string& key, bool fallback) {
  QVObj value = GetProperty(key);
  try {
    return value.GetType() == OT_NIL ? fallback : value.ToBool();
  } catch (const NumBaseException&) {
    return fallback;
  }
}

// Stricter than GetBool and GetUnsigned, which try to convert whatever is not nil: a number stored
// under |key| reads as an empty string here and is not turned into text.
std::string QVPlayerConfiguration::GetString(const std::string& key) {
  QVObj value = GetProperty(key);
  try {
    return value.GetType() == OT_STR ? std::string(value.ToCString()) : std::string();
  } catch (const NumBaseException&) {
    return std::string();
  }
}

unsigned QVPlayerConfiguration::GetUnsigned(const std::string& key, unsigned fallback) {
  QVObj value = GetProperty(key);
  try {
    return value.GetType() == OT_NIL ? fallback : value.ToUInt32();
  } catch (const NumBaseException&) {
    return fallback;
  }
}
