/*
 * Keeps a snapshot of the online displays and the bounds of the chosen one. The extended and
 * mirror flags must be set before Update, which turns them into an index; the edge accessors only
 * compute from what the last Update stored.
 */
#include "features/MacDisplays.h"

#include <vector>

#include "base/Logging.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"

void MacDisplays::Init() {
  Reset();
  Extended = false;
  MirrorMain = true;
}

// Leaves the flags, Ids and Bounds alone; a Count of 0 is enough to make ChosenDisplay answer 0.
void MacDisplays::Reset() {
  MainHeight = 0;
  Index = 0;
  Count = 0;
}

bool MacDisplays::Update(DisplayServices* services) {
  if (services == nullptr) services = DefaultDisplayPlatform()->Displays();
  const std::vector<uint32_t> ids = services->OnlineDisplays(kMaxDisplays);
  Count = static_cast<uint32_t>(ids.size());
  // Relies on OnlineDisplays returning no more than the kMaxDisplays asked for, which is the size
  // of Ids.
  for (uint32_t i = 0; i < Count; ++i) Ids[i] = ids[i];
  Index = (Extended || !MirrorMain) ? 1 : 0;
  if (Count == 0) {
    LOG(LS_WARNING) << "MacDisplays: no display is online";
    Index = 0;
    Bounds = {};
    MainHeight = 0;
    return false;
  }
  if (Index >= Count) {
    LOG(LS_WARNING) << "MacDisplays: display index " << Index << " names no online display ("
                    << Count << " online); using the main display";
    Index = 0;
  }
  DisplayRect chosen;
  DisplayRect main;
  if (!services->Bounds(Ids[Index], &chosen)) chosen = {};
  if (!services->Bounds(Ids[0], &main)) main = {};
  Bounds = {static_cast<float>(chosen.x), static_cast<float>(chosen.y),
            static_cast<float>(chosen.width), static_cast<float>(chosen.height)};
  MainHeight = main.height;
  return true;
}

int32_t MacDisplays::GetLeft() const { return static_cast<int32_t>(Bounds.x); }

int32_t MacDisplays::GetTop() const { return static_cast<int32_t>(Bounds.y); }

int32_t MacDisplays::GetRight() const { return static_cast<int32_t>(Bounds.x + Bounds.width); }

int32_t MacDisplays::GetFlippedTop() const {
  // With a main height of 1080 and a display at y 200 that is 600 high, the flipped top is 880 and
  // the flipped bottom 280.
  return static_cast<int32_t>(static_cast<float>(MainHeight) - Bounds.y);
}

int32_t MacDisplays::GetFlippedBottom() const {
  return static_cast<int32_t>(static_cast<float>(MainHeight) - (Bounds.y + Bounds.height));
}
