#include "app/PinnedHandlerGate.h"

#include <utility>

#include "app/GuiThread.h"

void PinnedHandlerGate::Release(std::shared_ptr<const void> held) {
  // Only the last holder posts; a refused post releases the object here.
  if (held.use_count() == 1 && !GuiThread::IsGuiThread()) {
    GuiThread::Post([last = std::move(held)] {});
  }
}
