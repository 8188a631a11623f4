/*
 * Opens the bridge library beside the running program and fills a table of function pointers from
 * it. Load first drops what was loaded, then builds the path, opens it and resolves the names into
 * a local table; handle_ and table_ change together only when all were found. Unload clears both,
 * and callers must not use copied pointers after it.
 */
#include "media/QVx264BridgeLibrary.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include "base/Logging.h"

namespace {

// Resolves |name| into |slot|; false when the library does not define it.
template <class Fn>
bool ResolveBridgeSymbol(void* handle, const char* name, Fn* slot, std::string* missing) {
  *slot = reinterpret_cast<Fn>(dlsym(handle, name));
  if (*slot != nullptr) return true;
  // Names are joined as "A, B", with no comma before the first.
  if (!missing->empty()) *missing += ", ";
  *missing += name;
  return false;
}

}  // namespace

std::string QVx264BridgeLibrary::ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. A link to
  // /opt/app/bin/tool yields /opt/app/bin.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash);
}

bool QVx264BridgeLibrary::Load(const std::string& fileName) {
  // The old library goes first, so a failed Load leaves an empty table rather than the earlier
  // one.
  Unload();
  if (fileName.empty() || fileName.find('/') != std::string::npos) {
    LOG(LS_ERROR) << "LoadLibrary fail: not a plain file name: " << fileName;
    return false;
  }
  const std::string dir = ExecutableDirectory();
  if (dir.empty()) {
    // errno is saved before logging, which could change it.
    const int err = errno;
    LOG(LS_ERROR) << "LoadLibrary fail: " << err << "(" << err
                  << ") the executable's directory is unknown";
    return false;
  }
  const std::string path = dir + "/" + fileName;
  // Clears an older error text, so the one read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const int err = errno;
    const char* text = dlerror();
    LOG(LS_ERROR) << "LoadLibrary fail: " << err << "(" << err << ") "
                  << (text != nullptr ? text : path.c_str());
    return false;
  }
  QVx264BridgeTable table;
  std::string missing;
  // Every name is tried, so the log line lists all that are missing.
  bool ok = ResolveBridgeSymbol(handle, "QVx264BridgeInit", &table.Init, &missing);
  // The call stands left of && so that an earlier failure cannot short-circuit it.
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeAlloc", &table.Alloc, &missing) && ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeFree", &table.Free, &missing) && ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeSetPlaneBuffer", &table.SetPlaneBuffer, &missing) &&
       ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeGetPlaneAddr", &table.GetPlaneAddr, &missing) && ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeEncodeFrame", &table.EncodeFrame, &missing) && ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeMemMalloc", &table.MemMalloc, &missing) && ok;
  ok = ResolveBridgeSymbol(handle, "QVx264BridgeMemFree", &table.MemFree, &missing) && ok;
  if (!ok) {
    LOG(LS_ERROR) << "LoadLibrary fail: " << path << " lacks " << missing;
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  table_ = table;
  return true;
}

void QVx264BridgeLibrary::Unload() {
  // The pointers lead into the library's code, so they are cleared before dlclose may unmap it.
  table_ = QVx264BridgeTable();
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}
