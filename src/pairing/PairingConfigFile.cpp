/*
 * Finds, creates, rewrites and deletes the pairing file on the dongle's volume. An edit goes
 * through a chain: check the kind, copy the file beside itself, let the INI library change the
 * copy, sync it, rename it over the original. Until that rename the original is untouched, and
 * each failing step after the copy was made removes the copy.
 */
#include "pairing/PairingConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "base/Logging.h"
#include "core/IniFile.h"
#include "platform/VolumeList.h"

namespace {

// write may take fewer bytes than asked, so the rest is sent again from where it stopped; an
// interrupted call is repeated. A result of 0 counts as failure, or the loop could spin without
// progress.
bool WriteAllToFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the regular file |path| (no symlink followed; at most the INI library's
// limit) into a new file beside it; its name in |copy|. False (nothing left
// behind) on any failure, logged.
bool CopyBesideStoreFile(const std::string& path, std::string* copy) {
  const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    LOG_ERRNO(LS_ERROR) << "Pairing file cannot be opened";
    return false;
  }
  struct stat st {};
  // The opened descriptor is checked, not the path, so the answer holds for the very file that is
  // read below.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kIniMaxFileBytes) {
    LOG(LS_ERROR) << "Pairing file is not a regular file of a readable size";
    ::close(in);
    return false;
  }
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again per chunk, as the file may grow after fstat. The test for a
    // negative |n| comes first: cast to size_t it would be a huge number.
    if (n < 0 || data.size() + static_cast<size_t>(n) > kIniMaxFileBytes) {
      LOG(LS_ERROR) << "Pairing file cannot be read";
      ::close(in);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(in);
  // Beside the original means on the same file system, which rename needs. mkostemp writes the
  // chosen name over the six X's in place.
  std::string name = path + ".new-XXXXXX";
  const int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    LOG_ERRNO(LS_ERROR) << "Pairing file's copy cannot be made";
    return false;
  }
  // mkostemp creates the file with mode 0600; the original's permission bits are put back so the
  // rename does not change them.
  const bool ok = ::fchmod(out, st.st_mode & 07777) == 0 && WriteAllToFd(out, data.data(), data.size());
  // close stands first in the condition so that it runs even when the write failed; it can itself
  // report a late write error.
  if (::close(out) != 0 || !ok) {
    LOG(LS_ERROR) << "Pairing file's copy cannot be written";
    ::unlink(name.c_str());
    return false;
  }
  *copy = std::move(name);
  return true;
}

// Makes |copy| durable and puts it in place of |path| in one step.
bool ReplaceStoreFile(const std::string& copy, const std::string& path) {
  // The INI library wrote through its own handle, so the copy is opened again just for fsync.
  // Syncing must come before the rename: otherwise a crash could leave the new name on contents
  // that never reached the disk.
  const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(copy.c_str(), path.c_str()) != 0) {
    LOG_ERRNO(LS_ERROR) << "Pairing file cannot be replaced";
    ::unlink(copy.c_str());
    return false;
  }
  return true;
}

}  // namespace

PairingFileKind KindOfPairingFile(const std::string& path) {
  struct stat st {};
  // Only ENOENT proves absence. Any other error, such as a denied directory, gives kOther, so no
  // caller creates or rewrites a file there.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PairingFileKind::kMissing : PairingFileKind::kOther;
  return S_ISREG(st.st_mode) ? PairingFileKind::kRegular : PairingFileKind::kOther;
}

QString PairingConfigPath(const VolumeList* volumes, const QString& label, const QString& configPath) {
  if (volumes == nullptr || label.isEmpty()) return {};
  const std::string mount = volumes->MountPointOf(label.toStdString());
  if (mount.empty()) return {};
  // The parts are joined as they are, so |configPath| brings its own leading slash: "/mnt/a" and
  // "/b" give "/mnt/a/b/config.cfg".
  return QString::fromStdString(mount) + configPath + QStringLiteral("/config.cfg");
}

bool CreatePairingFileIfMissing(const std::string& path) {
  // True here says only that something is there, perhaps a directory or a link; EditPairingFile
  // makes its own check.
  if (KindOfPairingFile(path) != PairingFileKind::kMissing) return true;
  // O_EXCL makes the call fail if something appeared at the path since the check above, rather
  // than open it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG_ERRNO(LS_WARNING) << "Failed to create file: " << path;
    return false;
  }
  ::close(fd);
  return true;
}

bool EditPairingFile(const std::string& path, const std::function<bool(IniFile*)>& edit) {
  if (KindOfPairingFile(path) != PairingFileKind::kRegular) {
    LOG(LS_WARNING) << "The pairing file is not a regular file; left as it is";
    return false;
  }
  std::string copy;
  if (!CopyBesideStoreFile(path, &copy)) return false;
  IniFile* ini = ini_openFile(copy.c_str(), "a");
  if (ini == nullptr) {
    ::unlink(copy.c_str());
    return false;
  }
  // The answer is kept until after the close, since the handle has to be closed whether or not the
  // edit is wanted.
  const bool edited = edit(ini);
  if (ini_closeFile(ini) != 0) {
    LOG(LS_ERROR) << "The pairing file cannot be written";
    // The handle stays open after a failed close: one retry, then it is given up.
    ini_closeFile(ini);
    ::unlink(copy.c_str());
    return false;
  }
  if (!edited) {
    ::unlink(copy.c_str());
    return false;
  }
  return ReplaceStoreFile(copy, path);
}

bool DeletePairingFile(const QString& path) {
  if (path.isEmpty()) return false;
  const std::string file = path.toStdString();
  const PairingFileKind kind = KindOfPairingFile(file);
  if (kind == PairingFileKind::kOther) {
    LOG(LS_WARNING) << "DeviceDeleteFromDongle - the pairing file is not a regular file; left as it is";
  }
  if (kind != PairingFileKind::kRegular) return false;
  if (::unlink(file.c_str()) != 0) {
    LOG_ERRNO(LS_ERROR) << "DeviceDeleteFromDongle - unlink";
    return false;
  }
  return true;
}
