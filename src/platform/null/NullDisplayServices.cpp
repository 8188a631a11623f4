/*
 * Refuses a mode switch, whatever the display, and logs a warning.
 */
#include "platform/null/NullDisplayServices.h"

#include "base/Logging.h"

bool NullDisplayServices::SetMode(uint32_t id, uint32_t mode) {
  LOG(LS_WARNING) << "SetMode: display modes are not available (no X server)";
  return false;
}
