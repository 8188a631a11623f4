/*
 * Keeps a mark on disk in a private folder and tells whether it still counts. Exists and Create
 * share one path, chosen by whether a runtime folder is set; without one, the file's text must
 * also equal the current boot id. Create prepares the folder, accepts a mark that counts, and
 * otherwise replaces what is there. It ends by asking Exists, so both follow the same rules.
 */
#include "app/DriverRestartMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Logging.h"

namespace {

constexpr char kMarkerFolder[] = "qvpresenter";
constexpr char kMarkerName[] = "VVDD";
// A boot id is a UUID; anything longer is not one.
constexpr size_t kMaxMarkerBytes = 64;

// A folder of this user that nobody else may write; made (0700) when absent.
bool OwnFolder(const std::string& path) {
  // An existing path is no failure yet; the checks below judge it. Only the last path component is
  // made, so the parent must be there already.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(LS_WARNING) << "DriverRestartMarker: cannot make " << path << ": " << std::strerror(errno);
    return false;
  }
  struct stat info {};
  // lstat examines the path itself, so a link to a folder fails the folder test. The mask refuses
  // any group or other permission: 0700 & 077 is 0, while 0755 & 077 leaves 055.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    LOG(LS_WARNING) << "DriverRestartMarker: " << path << " is not a private folder of this user";
    return false;
  }
  return true;
}

// The file's text when it is this user's regular file (a link is never followed).
bool ReadOwnFile(const std::string& path, std::string* text) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
  // then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Asking the open descriptor rather than the path ties the checks to the very file that is read,
  // even if the path is replaced meanwhile.
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
  if (ok && text != nullptr) {
    // The extra byte reveals an oversized file: 64 bytes read pass, 65 are refused.
    char buffer[kMaxMarkerBytes + 1];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ok = got >= 0 && static_cast<size_t>(got) <= kMaxMarkerBytes;
    if (ok) text->assign(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

DriverRestartMarker::Paths DriverRestartMarker::FromEnvironment() {
  Paths paths;
  // A variable set to an empty string counts as unset, here and below.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    paths.runtimeDir = runtime;
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != 0) {
    paths.stateDir = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    paths.stateDir = std::string(home) + "/.local/state";
  }
  return paths;
}

DriverRestartMarker::DriverRestartMarker() : DriverRestartMarker(FromEnvironment()) {}

DriverRestartMarker::DriverRestartMarker(Paths paths) : m_Paths(std::move(paths)) {}

std::string DriverRestartMarker::Folder() const {
  const std::string& base = UsesBootId() ? m_Paths.stateDir : m_Paths.runtimeDir;
  // An empty base must stay empty; appending to it would name a folder directly under the root.
  return base.empty() ? std::string() : base + "/" + kMarkerFolder;
}

std::string DriverRestartMarker::Path() const {
  const std::string folder = Folder();
  return folder.empty() ? std::string() : folder + "/" + kMarkerName;
}

std::string DriverRestartMarker::BootId() const {
  std::ifstream in(m_Paths.bootIdPath);
  std::string id;
  std::getline(in, id);
  return Trimmed(id);
}

bool DriverRestartMarker::Exists() const {
  const std::string path = Path();
  if (path.empty()) return false;
  std::string text;
  // With a runtime folder the null pointer skips reading, and the file's presence is enough.
  if (!ReadOwnFile(path, UsesBootId() ? &text : nullptr)) return false;
  if (!UsesBootId()) return true;
  const std::string boot = BootId();
  // An unreadable boot id comes back empty and must not match, or an empty file would count as a
  // mark.
  return !boot.empty() && Trimmed(text) == boot;
}

bool DriverRestartMarker::Create() const {
  const std::string path = Path();
  if (path.empty() || !OwnFolder(Folder())) return false;
  if (Exists()) return true;
  // Whatever is there does not count (a link, a folder, an earlier boot's mark):
  // the private folder lets it be replaced.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ::rmdir(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(LS_WARNING) << "DriverRestartMarker: cannot make " << path << ": " << std::strerror(errno);
    return false;
  }
  bool ok = true;
  if (UsesBootId()) {
    // Exists trims the newline again before comparing.
    const std::string boot = BootId() + "\n";
    ok = ::write(fd, boot.data(), boot.size()) == static_cast<ssize_t>(boot.size());
  }
  ::close(fd);
  // Checking again catches an unreadable boot id: the file then holds only a newline, Exists
  // answers false, and so does Create.
  return ok && Exists();
}
