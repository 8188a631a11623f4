// The language of the user interface and its texts. At creation it decides the
// language (the user default "Language", else the first of the user's preferred
// languages, "AppleLanguages" = the system locale's UI languages) against the list
// in Language/Lang.dat, falling back to English; texts are then looked up by
// section and key in <resource root>/Language/<LanguageName>.dat, with the
// caller's English default. Files are read through FunConfigReader, anew on each
// lookup.
//
// Without a readable language list (Lang.dat missing or unparsable) the service
// takes English, "en", with the path of English.dat.
//
// Threading: main thread only (the parse error is presented through ShellAlerts).
#pragma once

#include <QMap>
#include <QString>

class GUIService {
 public:
  // The process-wide service, made when there is none.
  static GUIService* GetDefaultGUIService();
  // Destroys the process-wide service; the next GetDefaultGUIService() decides the
  // language again.
  static void ReleaseDefaultGUIService();

  GUIService();
  ~GUIService() = default;
  GUIService(const GUIService&) = delete;
  GUIService& operator=(const GUIService&) = delete;

  QString BundlePath() const { return m_BundlePath; }
  QString LanguageDatPath() const { return m_LanguageDatPath; }
  QString LanguageCode() const { return m_LanguageCode; }
  QString LanguageName() const { return m_LanguageName; }

  // The text of |key| in |section| of the current language file; |defaultString|
  // when the file cannot be read or has no such text; null (the error presented)
  // when the file does not parse.
  QString getLanguageString(const QString& key, const QString& section,
                            const QString& defaultString) const;
  // The name listed for |code| when its language file exists, else
  // |defaultString|; null when the list has no XML text or does not parse.
  QString getLanguageNameFromCode(const QString& code, const QString& defaultString) const;
  // The code listed for |name|; "en" when not listed; null without a list.
  QString getLanguageCodeFromName(const QString& name) const;
  // Every attribute of |section| of the list, name to text; empty without one.
  QMap<QString, QString> getSection(const QString& section) const;
  // The absolute path of a resource; null when absent.
  static QString GetResourcesFilePath(const QString& relative);

 private:
  QString m_BundlePath;
  QString m_LanguageDatPath;
  QString m_LanguageCode;
  QString m_LanguageName;
};
