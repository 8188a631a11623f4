// The user's defaults: the one process-wide key-value store of the shell, the
// settings object and the pairing flows. An INI file (QSettings) at
// $XDG_CONFIG_HOME/qvpresenter/qvpresenter.conf ($HOME/.config when the variable is
// unset). The folder is made 0700; the file is made first, 0600, with
// O_CREAT|O_EXCL|O_NOFOLLOW, so QSettings' later rewrites (which copy the mode of
// the file they replace) keep it 0600. Secrets never go here (SecretStore).
//
// The process-wide store writes pending changes when the process exits (exit(),
// a return from main); a crash loses what was not synchronised.
//
// A key that was never written is absent (contains() answers false); the typed
// getters then answer the platform's defaults (false, 0, a null QString).
//
// Threading: every call is safe from any thread (one mutex).
#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

class UserDefaults {
 public:
  // The process-wide store, made on the first call from the environment of that
  // moment.
  static std::shared_ptr<UserDefaults> standardUserDefaults();
  // Drops the process-wide store (writing it out first); the next
  // standardUserDefaults() reads the environment and the file anew. Holders of the
  // old one keep a working object.
  static void ResetStandardForTesting();

  // The file at |path|; its folder is made (0700) when absent.
  explicit UserDefaults(const QString& path);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // $XDG_CONFIG_HOME/qvpresenter/qvpresenter.conf, or $HOME/.config/... .
  static QString DefaultPath();
  QString Path() const { return m_Path; }

  bool contains(const QString& key) const;
  // An invalid QVariant when absent.
  QVariant objectForKey(const QString& key) const;
  bool boolForKey(const QString& key) const;
  int64_t integerForKey(const QString& key) const;
  // Null when absent.
  QString stringForKey(const QString& key) const;

  // An invalid |value| removes the key.
  void setObject(const QVariant& value, const QString& key);
  void setBool(bool value, const QString& key);
  void setInteger(int64_t value, const QString& key);
  // A null |value| removes the key.
  void setString(const QString& value, const QString& key);
  void removeObjectForKey(const QString& key);
  // Writes pending changes to the file and reads changes made by others; false
  // when the file cannot be written.
  bool synchronize();

 private:
  const QString m_Path;
  mutable std::mutex m_Lock;
  std::unique_ptr<QSettings> m_Settings;  // guarded by m_Lock
};
