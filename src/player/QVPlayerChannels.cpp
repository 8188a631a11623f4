/*
 * Sets up and takes down the command and data services that run on a peer's stream hub. A set-up
 * turns service flags into a channel mask, makes both services on the hub and then hands their
 * pointers to the feature and controller. The end runs the other way: pointers are cleared first,
 * then the services are removed, then the hub is released. The hub is the key that links making a
 * service with removing it.
 */
#include "player/QVPlayerChannels.h"

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerFeature.h"
#include "services/CommandServiceImp.h"
#include "services/DataManager.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"
#include "services/QVCommandManager.h"

QVPlayerChannels::QVPlayerChannels(QVBroker* broker, QVCommandManager* commands, DataManager* data)
    : m_pBroker(broker), m_pCommandManager(commands), m_pDataManager(data) {}

// The flags add up: both set give the union of the two masks, neither gives 0, and other bits are
// ignored.
uint32_t QVPlayerChannels::ChannelMaskFor(uint32_t serviceFlags) {
  uint32_t mask = 0;
  if (serviceFlags & kQVServiceChannel_Command) mask |= kQVCommandChannelMask;
  if (serviceFlags & kQVServiceChannel_Data) mask |= kQVDataChannelMask;
  return mask;
}

void QVPlayerChannels::ListenForChannelFlags(QVChannelFlagCollector* flags,
                                             QVPlayerFeature* feature) {
  // Lambdas, not member slots: a member slot of the feature would tie the
  // collector's slots to the feature's life on another thread.
  flags->SignalCollectChannelFlags.connect(
      [feature](unsigned* mask) { feature->GetChannelTypes(mask); });
  flags->SignalPeerChannelFlags.connect(
      [feature](unsigned opened) { feature->SetPeerChannelFlags(opened); });
}

void QVPlayerChannels::MakeServices(QVStreamHub* hub, CommandServiceImp** command,
                                    DataService** data) {
  // One lock spans both services, so a RemoveServices call cannot slip in between them and leave
  // half a pair behind.
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  *command = nullptr;
  *data = nullptr;
  // A failure is not returned and does not stop the other service, so callers must be ready for
  // either pointer to be null.
  if (!m_pCommandManager->AddCommandService(hub, command)) {
    *command = nullptr;
    LOG(LS_INFO) << "No command service";
  }
  if (!m_pDataManager->AddDataService(hub, data)) {
    *data = nullptr;
    LOG(LS_INFO) << "No Data service";
  }
}

void QVPlayerChannels::BindServices(QVPlayerFeature* feature, QVPlaybackController* controller,
                                    uint32_t serviceFlags, CommandServiceImp* command,
                                    DataService* data) {
  if (serviceFlags & kQVServiceChannel_Command) {
    // The void pointer drops the type, so the conversion to the CommandService base comes first; a
    // reader must cast back to exactly that type, since a base can lie at a different address than
    // its derived object.
    void* service = static_cast<CommandService*>(command);
    feature->SetServiceProvider(kPlayerService_CommandService, service);
    if (controller != nullptr) controller->SetServiceProvider(kPlayerService_CommandService, service);
  }
  if (serviceFlags & kQVServiceChannel_Data) {
    void* service = data;
    feature->SetServiceProvider(kPlayerService_DataService, service);
    if (controller != nullptr) controller->SetServiceProvider(kPlayerService_DataService, service);
  }
}

void QVPlayerChannels::UnbindServices(QVPlayerFeature* feature) {
  feature->SetServiceProvider(kPlayerService_CommandService, nullptr);
  feature->SetServiceProvider(kPlayerService_DataService, nullptr);
}

void QVPlayerChannels::UnbindServices(QVPlaybackController* controller) {
  controller->SetServiceProvider(kPlayerService_CommandService, nullptr);
  controller->SetServiceProvider(kPlayerService_DataService, nullptr);
}

void QVPlayerChannels::RemoveServices(QVStreamHub* hub) {
  if (hub == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  m_pCommandManager->RemoveCommandService(hub);
  m_pDataManager->RemoveDataService(hub);
}

void QVPlayerChannels::ReleaseHub(QVStreamHub* hub) {
  if (hub != nullptr) m_pBroker->ReleaseStream(hub);
}

void QVPlayerChannels::ShutDownFeature(QVPlayerFeature* feature) {
  // Fetched before Stop and kept, because the last two steps still need it. With no hub, the
  // feature is still stopped and unbound.
  QVStreamHub* hub = feature->GetStreamHub();
  if (hub != nullptr) {
    hub->CloseAllStreams();
    LOG(LS_INFO) << "All Channels closed!";
  }
  feature->Stop();
  // Must precede the removal, or the feature would keep pointers to removed services.
  UnbindServices(feature);
  RemoveServices(hub);
  ReleaseHub(hub);
}

void QVPlayerChannels::WithdrawOwnEntry(QVPlayerFeature* feature) {
  DefaultFacilityRegistry()->UnregisterObjectIf(feature->GetType(), feature->GetName(),
                                                static_cast<void*>(feature));
}
