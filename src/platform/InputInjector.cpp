/*
 * Picks the injector for a display name; the null one stands in on failure, so callers never get a
 * null pointer.
 */
#include "platform/InputInjector.h"

#include <cstdlib>

#include "base/Logging.h"
#include "platform/linux/XTestInputInjector.h"
#include "platform/null/NullInputInjector.h"

std::unique_ptr<InputInjector> OpenInputInjector(const char* name) {
  const char* chosen = name != nullptr ? name : std::getenv("DISPLAY");
  // DISPLAY is read only for a null name; an explicit empty name ends here too.
  if (chosen == nullptr || *chosen == '\0') {
    LOG(LS_WARNING) << "No display: remote input is not available";
    return std::make_unique<NullInputInjector>();
  }
  std::unique_ptr<InputInjector> injector = XTestInputInjector::Open(chosen);
  if (injector != nullptr) return injector;
  return std::make_unique<NullInputInjector>();
}
