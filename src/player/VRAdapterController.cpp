/*
 * Keeps one controller pointer per thread; a thread that has not stored one reads null.
 */
#include "player/VRAdapterController.h"

namespace {

thread_local VRAdapterController* t_vr_adapter_controller = nullptr;

}  // namespace

void VRAdapterController::SetForCurrentThread(VRAdapterController* controller) {
  t_vr_adapter_controller = controller;
}

VRAdapterController* VRAdapterController::ForCurrentThread() { return t_vr_adapter_controller; }
