#include "platform/DisplayPlatform.h"

#include <cstdlib>
#include <mutex>

#include "base/Logging.h"
#include "platform/linux/X11DisplayPlatform.h"
#include "platform/null/NullDisplayPlatform.h"

std::shared_ptr<DisplayPlatform> OpenDisplayPlatform(const char* name) {
  const char* chosen = name != nullptr ? name : std::getenv("DISPLAY");
  // Without a display name there is nothing to report: the users say what they miss.
  if (chosen == nullptr || *chosen == '\0') return std::make_shared<NullDisplayPlatform>();
  std::shared_ptr<DisplayPlatform> platform = X11DisplayPlatform::Open(chosen);
  if (platform != nullptr) return platform;
  LOG(LS_WARNING) << "No X server answers at \"" << chosen
                  << "\": displays and screen capture are not available";
  return std::make_shared<NullDisplayPlatform>();
}

namespace {

std::mutex g_default_platform_mutex;
// Never destroyed: display code may run until the very end of the process.
std::shared_ptr<DisplayPlatform>* g_default_platform = nullptr;

// At exit, before the libraries' own destructors run (libX11 frees its locks then),
// the platform's threads end: later users find the null platform.
void ReleaseDefaultDisplayPlatform() {
  std::shared_ptr<DisplayPlatform> released;
  {
    std::lock_guard<std::mutex> lock(g_default_platform_mutex);
    released = std::move(*g_default_platform);
    *g_default_platform = std::make_shared<NullDisplayPlatform>();
  }
}

}  // namespace

std::shared_ptr<DisplayPlatform> DefaultDisplayPlatform() {
  std::lock_guard<std::mutex> lock(g_default_platform_mutex);
  if (g_default_platform == nullptr) {
    g_default_platform = new std::shared_ptr<DisplayPlatform>(OpenDisplayPlatform(nullptr));
    std::atexit(&ReleaseDefaultDisplayPlatform);
  }
  return *g_default_platform;
}
