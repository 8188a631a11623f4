/*
 * Makes the conference controller when asked for it by name, and keeps two pieces of shared state:
 * a per-thread slot holding the current controller, and one process-wide set of timings. The
 * timings are copied in and out under a lock, so a change reaches only controllers created after
 * it.
 */
#include "conference/PBCConferenceServiceFactory.h"

#include <mutex>

#include "conference/PBCConferenceService.h"

namespace {

thread_local PBCConferenceService* t_CurrentConferenceController = nullptr;

std::mutex g_TimingsLock;
ConferenceTimings g_Timings;  // guarded by g_TimingsLock

// Declared after the timings and their lock, because objects in one source file are initialised in
// declaration order.
PBCConferenceServiceFactory g_ConferenceServiceFactory;

}  // namespace

PBCConferenceServiceFactory::PBCConferenceServiceFactory()
    : QVPlaybackControllerFactory({kPBCConferenceServiceName}) {}

PBCConferenceService* PBCConferenceServiceFactory::GetCurrentController() {
  return t_CurrentConferenceController;
}

PBCConferenceService* PBCConferenceServiceFactory::SetCurrentController(
    PBCConferenceService* controller) {
  PBCConferenceService* previous = t_CurrentConferenceController;
  t_CurrentConferenceController = controller;
  return previous;
}

void PBCConferenceServiceFactory::SetTimings(const ConferenceTimings& timings) {
  std::lock_guard<std::mutex> lock(g_TimingsLock);
  g_Timings = timings;
}

ConferenceTimings PBCConferenceServiceFactory::GetTimings() {
  std::lock_guard<std::mutex> lock(g_TimingsLock);
  return g_Timings;
}

QVPlaybackController* PBCConferenceServiceFactory::CreatePlaybackController(
    const std::string& name) {
  if (name != kPBCConferenceServiceName) return nullptr;
  return new PBCConferenceService(GetTimings());
}
