#include "app/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Logging.h"

namespace {

constexpr char kDefaultsFolder[] = "qvpresenter";
constexpr char kDefaultsFile[] = "qvpresenter.conf";

std::mutex& StandardDefaultsMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guarded by StandardDefaultsMutex().
std::shared_ptr<UserDefaults>& StandardDefaults() {
  static auto* defaults = new std::shared_ptr<UserDefaults>();
  return *defaults;
}

// Makes the folder 0700 when absent (a present one is left as the user has it).
void MakePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(LS_WARNING) << "UserDefaults: cannot make " << folder << ": " << std::strerror(errno);
  }
}

// Makes the file 0600 before QSettings sees it: QSettings keeps the mode of the
// file it rewrites, and would make a new one with the umask's mode. An existing
// file (or a link in its place) is left alone.
void MakePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    LOG(LS_WARNING) << "UserDefaults: cannot make " << path << ": " << std::strerror(errno);
  }
}

// The process-wide store is never destroyed (late users stay safe), so what was
// set without a synchronize is written when the process exits.
void SynchronizeStandardAtExit() {
  std::shared_ptr<UserDefaults> defaults;
  {
    std::lock_guard<std::mutex> lock(StandardDefaultsMutex());
    defaults = StandardDefaults();
  }
  if (defaults) defaults->synchronize();
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  static const bool registered = std::atexit(SynchronizeStandardAtExit) == 0;
  (void)registered;
  std::lock_guard<std::mutex> lock(StandardDefaultsMutex());
  auto& defaults = StandardDefaults();
  if (!defaults) defaults = std::make_shared<UserDefaults>(DefaultPath());
  return defaults;
}

void UserDefaults::ResetStandardForTesting() {
  std::shared_ptr<UserDefaults> old;
  {
    std::lock_guard<std::mutex> lock(StandardDefaultsMutex());
    old.swap(StandardDefaults());
  }
  if (old) old->synchronize();
}

QString UserDefaults::DefaultPath() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    base = std::string(home) + "/.config";
  } else {
    base = ".config";
  }
  return QString::fromStdString(base + "/" + kDefaultsFolder + "/" + kDefaultsFile);
}

UserDefaults::UserDefaults(const QString& path) : m_Path(path) {
  const std::string file = path.toStdString();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = file.substr(0, slash);
    // The parent (such as ~/.config) may be missing too.
    const size_t parent = folder.rfind('/');
    if (parent != std::string::npos && parent > 0) MakePrivateFolder(folder.substr(0, parent));
    MakePrivateFolder(folder);
  }
  MakePrivateFile(file);
  m_Settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

UserDefaults::~UserDefaults() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Settings->sync();
}

bool UserDefaults::contains(const QString& key) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Settings->contains(key);
}

QVariant UserDefaults::objectForKey(const QString& key) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Settings->value(key);
}

bool UserDefaults::boolForKey(const QString& key) const {
  // INI keeps every value as text: "true"/"false" from setBool, digits otherwise.
  const QVariant value = objectForKey(key);
  if (!value.isValid()) return false;
  const QString text = value.toString().trimmed();
  if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return true;
  if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  return ok && number != 0;
}

int64_t UserDefaults::integerForKey(const QString& key) const {
  const QVariant value = objectForKey(key);
  if (!value.isValid()) return 0;
  const QString text = value.toString().trimmed();
  if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return 1;
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  return ok ? number : 0;
}

QString UserDefaults::stringForKey(const QString& key) const {
  const QVariant value = objectForKey(key);
  if (!value.isValid()) return QString();
  return value.toString();
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (value.isValid()) {
    m_Settings->setValue(key, value);
  } else {
    m_Settings->remove(key);
  }
}

void UserDefaults::setBool(bool value, const QString& key) { setObject(QVariant(value), key); }

void UserDefaults::setInteger(int64_t value, const QString& key) {
  setObject(QVariant(static_cast<qlonglong>(value)), key);
}

void UserDefaults::setString(const QString& value, const QString& key) {
  if (value.isNull()) {
    removeObjectForKey(key);
  } else {
    setObject(QVariant(value), key);
  }
}

void UserDefaults::removeObjectForKey(const QString& key) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Settings->remove(key);
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // The file may have gone since it was made (removed by hand): the one written
  // now holds secrets too.
  MakePrivateFile(m_Path.toStdString());
  m_Settings->sync();
  if (m_Settings->status() != QSettings::NoError) {
    LOG(LS_WARNING) << "UserDefaults: cannot write " << m_Path.toStdString();
    return false;
  }
  return true;
}
