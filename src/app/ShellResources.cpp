/*
 * Settles which folder the shell's resources come from and turns relative names into full paths.
 * InitShellResourceRoot prefers the environment variable, then climbs from the executable's
 * folder, and hands its choice to SetResourceFolder.
 */
#include "app/ShellResources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/Logging.h"
#include "platform/ResourceFolder.h"

namespace {

constexpr char kResourceRootVariable[] = "QV_RESOURCE_DIR";
constexpr char kResourceRootMark[] = "UI/Default/FeatureSet.dat";
// The executable sits at most this far below the build's top folder
// (build/test/apps/qvpresenter/qvpresenter, tests/app/app_tests).
constexpr int kResourceSearchLevels = 3;

bool IsResourceRoot(const std::string& folder) {
  struct stat info {};
  const std::string mark = folder + "/" + kResourceRootMark;
  return ::stat(mark.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ExecutableFolder() {
  char path[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

bool InitShellResourceRoot() {
  // An empty variable counts as unset; a set one is taken without looking for the mark file.
  if (const char* root = std::getenv(kResourceRootVariable); root != nullptr && *root != 0) {
    SetResourceFolder(root);
    LOG(LS_INFO) << "resource root " << root << " (" << kResourceRootVariable << ")";
    return true;
  }
  std::string folder = ExecutableFolder();
  // From build/test/apps/qvpresenter, levels 0 to 3 try "resources" there, then in
  // build/test/apps, build/test and build. An empty folder, from a failed readlink or a finished
  // climb, ends the search early.
  for (int level = 0; level <= kResourceSearchLevels && !folder.empty(); ++level) {
    const std::string candidate = folder + "/resources";
    if (IsResourceRoot(candidate)) {
      SetResourceFolder(candidate);
      LOG(LS_INFO) << "resource root " << candidate;
      return true;
    }
    const size_t slash = folder.rfind('/');
    // "/opt/x" becomes "/opt", then empty, so "/resources" is not tried.
    folder = slash == std::string::npos || slash == 0 ? std::string() : folder.substr(0, slash);
  }
  LOG(LS_WARNING) << "no resource folder: set " << kResourceRootVariable;
  return false;
}

QString ShellResourcePath(const QString& relative) {
  const std::string path = FindResource(relative.toStdString());
  return path.empty() ? QString() : QString::fromStdString(path);
}
