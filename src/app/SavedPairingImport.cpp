/*
 * Imports pairing records from a saved property list into the user defaults and the secret store,
 * at the first activation. FirstActivationCheck marks the activation as done and then calls
 * copyDataToPlist, which reads the file within a size bound, counts its numbered records, copies
 * them key by key and deletes the file. Nothing is written to either store until the whole file
 * has been parsed and its records counted. A refused file is deleted as well.
 */
#include "app/SavedPairingImport.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <QByteArray>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <string>

#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "platform/SecretStore.h"

namespace {

constexpr char kBundleIdentifier[] = "qvpresenter";

// The file's bytes, or false (logged) when it is not a regular file within the
// bound. Opened without following a link and without blocking on a FIFO.
bool ReadSavedPlist(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LOG(LS_WARNING) << "Saved pairing file not readable: " << std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Checks the opened descriptor, not the path, so the answer concerns the very file that is read
  // below.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok) {
    LOG(LS_WARNING) << "Saved pairing file is not a regular file: not imported";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxSavedPlistBytes) {
    LOG(LS_WARNING) << "Saved pairing file has " << info.st_size << " bytes, more than "
                    << kMaxSavedPlistBytes << ": not imported";
    ok = false;
  }
  if (ok) {
    // Read to the bound plus one: a file that grew meanwhile is refused too.
    bytes->resize(kMaxSavedPlistBytes + 1);
    size_t got = 0;
    while (got < bytes->size()) {
      // A read may return fewer bytes than asked for, so the loop goes on until end of file, an
      // error or a full buffer; an interrupted read is simply repeated.
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) {
          LOG(LS_WARNING) << "Saved pairing file: read failed: " << std::strerror(errno);
          ok = false;
        }
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (ok && got > kMaxSavedPlistBytes) {
      LOG(LS_WARNING) << "Saved pairing file grew past " << kMaxSavedPlistBytes
                      << " bytes: not imported";
      ok = false;
    }
    // Cuts off the unused rest of the buffer, which would otherwise reach the parser as trailing
    // zero bytes.
    bytes->resize(got);
  }
  ::close(fd);
  return ok;
}

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// Record keys are the field name followed by a number from 1, such as "PairingName3".
std::string RecordKey(const char* name, int n) { return name + std::to_string(n); }

// The string at |key|: true with |value| set; false when absent (|present| false)
// or not a string (|present| true, logged by key).
bool SavedString(plist_t dict, const std::string& key, bool* present, QString* value) {
  // The node still belongs to the dictionary and must not be freed here.
  plist_t node = plist_dict_get_item(dict, key.c_str());
  *present = node != nullptr;
  if (node == nullptr) return false;
  if (plist_get_node_type(node) != PLIST_STRING) {
    LOG(LS_WARNING) << "Saved pairing file: " << key << " is not a string: skipped";
    return false;
  }
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return false;
  *value = QString::fromUtf8(text, static_cast<qsizetype>(length));
  return true;
}

void DeleteSavedPlist(const std::string& path) {
  // A file that is already gone counts as deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    LOG(LS_WARNING) << "Saved pairing file not deleted: " << std::strerror(errno);
  }
}

}  // namespace

QString SavedPairingPlistPath() {
  return QFileInfo(UserDefaults::DefaultPath()).absolutePath() + QLatin1Char('/') +
         QLatin1String(kBundleIdentifier) + QStringLiteral("_Saved.plist");
}

// Returns the number of records imported, 0 when nothing is found at the path or the dictionary
// holds no records, and -1 when the file was refused.
int copyDataToPlist(UserDefaults& defaults, SecretStore& secrets, const QString& plistPath) {
  const std::string path = plistPath.toStdString();
  LOG(LS_INFO) << "bundleIdentifier = " << kBundleIdentifier;
  LOG(LS_INFO) << "plistSavedPath = " << path;
  struct stat info {};
  // lstat does not follow links, so a link at this path counts as present; it is then refused by
  // the open and removed itself, not its target.
  if (::lstat(path.c_str(), &info) != 0) return 0;

  std::string bytes;
  std::unique_ptr<void, PlistFree> root;
  if (ReadSavedPlist(path, &bytes)) {
    plist_t parsed = nullptr;
    if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    root.reset(parsed);
    if (root == nullptr || plist_get_node_type(root.get()) != PLIST_DICT) {
      LOG(LS_WARNING) << "Saved pairing file is not a property-list dictionary: not imported";
      root.reset();
    }
  }
  plist_t dict = root.get();
  int records = 0;
  if (dict != nullptr) {
    // Counting stops at the first missing name: with PairingName1, 2 and 4 the count is 2, and
    // record 4 is not imported.
    while (plist_dict_get_item(dict, RecordKey("PairingName", records + 1).c_str()) != nullptr) {
      // Exactly kMaxSavedRecords records are accepted; one more refuses the whole file, not just
      // the surplus.
      if (++records > kMaxSavedRecords) {
        LOG(LS_WARNING) << "Saved pairing file has more than " << kMaxSavedRecords
                        << " records: not imported";
        dict = nullptr;
        records = 0;
        break;
      }
    }
  }
  if (dict == nullptr) {
    DeleteSavedPlist(path);
    return -1;
  }
  for (int n = 1; n <= records; ++n) {
    for (const char* name :
         {"PairingName", "PairingQrxMac", "PairingRouterName", "PairingRouterMac"}) {
      const std::string key = RecordKey(name, n);
      bool present = false;
      QString value;
      // A string replaces the stored value, and an absent key removes it, so that no field of an
      // older record is mixed into the imported one. A value of the wrong type leaves the stored
      // one untouched.
      if (SavedString(dict, key, &present, &value)) {
        defaults.setString(value, QString::fromStdString(key));
      } else if (!present) {
        defaults.removeObjectForKey(QString::fromStdString(key));
      }
    }
    // The router word as it was saved (enciphered), kept with the secrets.
    const std::string key = RecordKey("PairingRouterWord", n);
    bool present = false;
    QString value;
    // Follows the same three cases as the fields above. A failed store is logged by key, without
    // the value, and the import goes on.
    if (SavedString(dict, key, &present, &value)) {
      if (!secrets.Store(key, value.toStdString())) {
        LOG(LS_WARNING) << "Saved pairing file: " << key << " was not kept";
      }
    } else if (!present) {
      secrets.Remove(key);
    }
  }
  // Comes before the delete because the file is the other copy of the values just imported.
  defaults.synchronize();
  DeleteSavedPlist(path);
  LOG(LS_INFO) << "Saved pairing file: " << records << " records imported";
  return records;
}

int FirstActivationCheck(UserDefaults& defaults, SecretStore& secrets, const QString& plistPath) {
  const bool done = defaults.contains(QStringLiteral("Activation")) &&
                    defaults.boolForKey(QStringLiteral("Activation"));
  // Set and synchronized before the import starts, so a later activation does not try again,
  // whatever the import's result.
  defaults.setBool(true, QStringLiteral("Activation"));
  defaults.synchronize();
  if (done) return 0;
  const int imported = copyDataToPlist(defaults, secrets, plistPath);
  // A refused file (-1) is reported as 0, the same as nothing to import.
  return imported > 0 ? imported : 0;
}
