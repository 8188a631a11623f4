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

std::shared_ptr<DisplayPlatform> DefaultDisplayPlatform() {
  static std::once_flag once;
  // Kept to the end of the process: the display code runs until exit.
  static std::shared_ptr<DisplayPlatform>* platform = nullptr;
  std::call_once(once, [] {
    platform = new std::shared_ptr<DisplayPlatform>(OpenDisplayPlatform(nullptr));
  });
  return *platform;
}
