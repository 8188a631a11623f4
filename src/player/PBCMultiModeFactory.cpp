/*
 * One static factory object hands its base class the controller name and builds a new controller
 * for exactly that name.
 */
#include "player/PBCMultiModeFactory.h"

#include "player/PBCMultiMode.h"

namespace {

PBCMultiModeFactory g_MultiModeFactory;

}  // namespace

PBCMultiModeFactory::PBCMultiModeFactory() : QVPlaybackControllerFactory({kPBCMultiModeName}) {}

QVPlaybackController* PBCMultiModeFactory::CreatePlaybackController(const std::string& name) {
  if (name != kPBCMultiModeName) return nullptr;
  return new PBCMultiMode();
}
