/*
 * Keeps one folder path for the process behind a lock and resolves relative names against a copy
 * of it.
 */
#include "platform/ResourceFolder.h"

#include <sys/stat.h>

#include <mutex>

namespace {

std::mutex& ResourceFolderMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guarded by ResourceFolderMutex(); never destroyed, so a late reader is safe.
std::string& ResourceFolderValue() {
  static std::string* folder = new std::string();
  return *folder;
}

}  // namespace

void SetResourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(ResourceFolderMutex());
  ResourceFolderValue() = folder;
}

std::string ResourceFolder() {
  std::lock_guard<std::mutex> lock(ResourceFolderMutex());
  return ResourceFolderValue();
}

std::string FindResource(const std::string& relative) {
  // Works on a copy, so the lock is not held during the file system call.
  const std::string folder = ResourceFolder();
  if (folder.empty() || relative.empty()) return std::string();
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += relative;
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
  return path;
}
