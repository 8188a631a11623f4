/*
 * Offers the relay's stage name through a static factory object and makes each relay for the
 * controller of the calling thread.
 */
#include "conference/CS_VRTransmitAdapterFactory.h"

#include "base/Logging.h"
#include "conference/CS_VRTransmitAdapter.h"
#include "conference/PBCConferenceServiceFactory.h"

namespace {

CS_VRTransmitAdapterFactory g_CSVRTransmitAdapterFactory;

}  // namespace

CS_VRTransmitAdapterFactory::CS_VRTransmitAdapterFactory()
    : VSStageFactory({{kCSVRTransmitAdapterName, kNoId}}) {}

VSPipelineStage* CS_VRTransmitAdapterFactory::NewStage(const std::string&) {
  PBCConferenceService* controller = PBCConferenceServiceFactory::GetCurrentController();
  // Checked first because the relay's constructor calls a method on the controller at once.
  if (controller == nullptr) {
    LOG(LS_ERROR) << kCSVRTransmitAdapterName << ": no conference controller on this thread";
    return nullptr;
  }
  return new CS_VRTransmitAdapter(controller);
}
