/*
 * Binds the media relay to one conference controller and takes that controller's transmit settings
 * at construction.
 */
#include "conference/CS_VRTransmitAdapter.h"

#include "conference/PBCConferenceService.h"

CS_VRTransmitAdapter::CS_VRTransmitAdapter(PBCConferenceService* controller)
    : VRTransmitAdapter(controller, controller->GetTransmitAdapterSettings()),
      m_Controller(controller) {}
