/*
 * Allocates the shared manager once, under C++'s thread-safe static initialisation.
 */
#include "core/PropertyManager.h"

PropertyManager* DefaultPropertyManager() {
  static PropertyManager* const manager = new PropertyManager();
  return manager;
}
