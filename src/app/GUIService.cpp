/*
 * Picks the user interface language once, in the constructor, and then answers text lookups by
 * opening and parsing a language file again on each call. The constructor turns a code into a
 * listed name through getLanguageNameFromCode, and that name fixes the file path that
 * getLanguageString reads. The other lookups read the language list instead. OpenLanguageFile
 * serves them all, and its three results let a caller tell an absent file from a malformed one.
 */
#include "app/GUIService.h"

#include <QLocale>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "app/AppSetting.h"
#include "app/ShellAlerts.h"
#include "app/ShellResources.h"
#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "platform/ResourceFolder.h"

namespace {

constexpr char kLanguageListPath[] = "Language/Lang.dat";
constexpr char kLanguageFolder[] = "Language/";
constexpr char kLanguageSection[] = "Language";
constexpr char kEnglishName[] = "English";
constexpr char kEnglishCode[] = "en";

// Main thread only.
std::unique_ptr<GUIService>& DefaultGUIServiceSlot() {
  // The slot itself is never freed, so no static destructor touches the service at exit; only
  // ReleaseDefaultGUIService destroys it.
  static auto* slot = new std::unique_ptr<GUIService>();
  return *slot;
}

enum class LanguageFileState { kNoText, kParsed, kMalformed };

// Reads and parses a language container; a parse error is presented to the user.
LanguageFileState OpenLanguageFile(const QString& path, FunConfigReader* reader) {
  // An empty path counts as no text, which covers the null path ShellResourcePath gives for an
  // absent resource.
  if (path.isEmpty() || !reader->initWithContentsOfFile(path.toStdString()) ||
      !reader->XMLContent()) {
    return LanguageFileState::kNoText;
  }
  if (reader->ParseConfig()) return LanguageFileState::kParsed;
  ShellAlerts::ShowError(QStringLiteral("Open config"), 200, QStringLiteral("XML format error"));
  return LanguageFileState::kMalformed;
}

// A language name comes from a file: it names a file beside the list only when it
// cannot leave that folder.
bool IsPlainFileName(const QString& name) {
  // For example "German" passes, while "../German", ".German" and an empty name are refused.
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

QString LanguageFileRelative(const QString& name) {
  return QString::fromLatin1(kLanguageFolder) + name + QStringLiteral(".dat");
}

// The user's preferred languages: the user default "AppleLanguages" when set,
// else the system locale's UI languages.
QStringList PreferredLanguages(const UserDefaults& defaults) {
  const QVariant stored = defaults.objectForKey(QStringLiteral("AppleLanguages"));
  if (stored.isValid()) {
    const QStringList list = stored.toStringList();
    // A stored value that converts to an empty list is treated as unset, so the system languages
    // still apply.
    if (!list.isEmpty()) return list;
  }
  return QLocale::system().uiLanguages();
}

}  // namespace

GUIService* GUIService::GetDefaultGUIService() {
  auto& slot = DefaultGUIServiceSlot();
  if (!slot) slot = std::make_unique<GUIService>();
  return slot.get();
}

void GUIService::ReleaseDefaultGUIService() { DefaultGUIServiceSlot().reset(); }

QString GUIService::GetResourcesFilePath(const QString& relative) {
  return ShellResourcePath(relative);
}

GUIService::GUIService() {
  m_BundlePath = QString::fromStdString(ResourceFolder());
  AppSetting::defaultSetting();
  const std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();

  // A stored code wins over the preferred languages; an empty one counts as not set.
  QString code = defaults->stringForKey(QStringLiteral("Language"));
  if (code.isEmpty()) {
    const QStringList preferred = PreferredLanguages(*defaults);
    code = preferred.isEmpty() ? QString() : preferred.first();
  }
  // "de-DE" when listed, else "de".
  QString name = getLanguageNameFromCode(code, QString::fromLatin1(kEnglishName));
  const qsizetype dash = code.indexOf(QLatin1Char('-'));
  // English here may only mean that the full code was not listed, so the part before the dash gets
  // a try: "de-DE" becomes "de". With "en-US" the second lookup gives English again and nothing
  // changes. A null name (no usable list) skips this branch, so a malformed list is not opened and
  // reported a second time.
  if (name == QLatin1String(kEnglishName) && dash > 0) {
    const QString base = code.left(dash);
    const QString baseName = getLanguageNameFromCode(base, QString::fromLatin1(kEnglishName));
    if (!baseName.isNull() && baseName != QLatin1String(kEnglishName)) {
      code = base;
      name = baseName;
    }
  }
  if (name.isNull()) {
    // No readable list: English, so there is still a file to read texts from.
    LOG(LS_WARNING) << "GUIService: no language list; using English";
    name = QString::fromLatin1(kEnglishName);
  }
  m_LanguageName = name;
  // English takes the plain code whatever was asked for, so "en-US" or an unlisted "xx" is kept as
  // "en".
  m_LanguageCode = name == QLatin1String(kEnglishName) ? QString::fromLatin1(kEnglishCode) : code;
  // The file's presence is not checked here; when it cannot be read, getLanguageString answers the
  // caller's default.
  m_LanguageDatPath = m_BundlePath + QStringLiteral("/") + LanguageFileRelative(m_LanguageName);
  // Stores the settled code, which the next construction finds before it looks at the preferred
  // languages.
  defaults->setString(m_LanguageCode, QStringLiteral("Language"));
}

QString GUIService::getLanguageString(const QString& key, const QString& section,
                                      const QString& defaultString) const {
  FunConfigReader reader;
  switch (OpenLanguageFile(m_LanguageDatPath, &reader)) {
    case LanguageFileState::kNoText:
      return defaultString;
    case LanguageFileState::kMalformed:
      return QString();
    case LanguageFileState::kParsed:
      break;
  }
  // Asking for existence first keeps a text that is present but empty apart from a missing one:
  // the former is returned as empty, the latter gives the default.
  if (!reader.isAttributeExistInSection(key.toStdString(), section.toStdString())) {
    return defaultString;
  }
  return QString::fromStdString(
      reader.stringForAttribute(key.toStdString(), section.toStdString(), std::string()));
}

QString GUIService::getLanguageNameFromCode(const QString& code,
                                            const QString& defaultString) const {
  FunConfigReader reader;
  if (OpenLanguageFile(ShellResourcePath(QString::fromLatin1(kLanguageListPath)), &reader) !=
      LanguageFileState::kParsed) {
    return QString();
  }
  // The list maps names to codes, so this is the reverse search: from the attribute's text to its
  // name.
  const std::optional<std::string> found =
      reader.stringForAttributeName(kLanguageSection, code.toStdString());
  const QString name = found ? QString::fromStdString(*found) : QString();
  // An unlisted code leaves the name null, which fails the first test. A listed name whose .dat
  // file is absent also ends in the default.
  if (IsPlainFileName(name) && !ShellResourcePath(LanguageFileRelative(name)).isNull()) {
    return name;
  }
  return defaultString;
}

QString GUIService::getLanguageCodeFromName(const QString& name) const {
  FunConfigReader reader;
  if (OpenLanguageFile(ShellResourcePath(QString::fromLatin1(kLanguageListPath)), &reader) !=
      LanguageFileState::kParsed) {
    return QString();
  }
  if (!reader.isAttributeExistInSection(name.toStdString(), kLanguageSection)) {
    return QString::fromLatin1(kEnglishCode);
  }
  return QString::fromStdString(
      reader.stringForAttribute(name.toStdString(), kLanguageSection, std::string()));
}

QMap<QString, QString> GUIService::getSection(const QString& section) const {
  QMap<QString, QString> answer;
  FunConfigReader reader;
  if (OpenLanguageFile(ShellResourcePath(QString::fromLatin1(kLanguageListPath)), &reader) !=
      LanguageFileState::kParsed) {
    return answer;
  }
  const auto values = reader.stringForSection(section.toStdString());
  if (!values) return answer;
  for (const auto& [name, text] : *values) {
    answer.insert(QString::fromStdString(name), QString::fromStdString(text));
  }
  return answer;
}
