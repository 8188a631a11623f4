/*
 * Runs one conference controller and its feature in-process against a scripted peer, over TCP
 * socket pairs split between a near and a far hub. Prepare builds the channels, creates and
 * initialises the controller, passes the auth step in host mode, then attaches and binds the
 * services; Start only sets a late delegate and starts the controller. Teardown goes through
 * Dispose, which unbinds the services before removing them and deletes the controller last.
 */
#include "support/conference/ConferenceRig.h"

#include <cstring>

#include "base/Thread.h"
#include "domain/ChannelType.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerChannels.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "support/kit/SocketStream.h"
#include "wire/Broker_MSG_Auth.h"

namespace qvtest {

namespace {

constexpr unsigned kServiceChannels =
    CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_DATA_RECEIVE | CT_DATA_SEND;

// The far end's type for a near channel: the send and receive sides cross.
unsigned FarTypeOf(unsigned nearType) {
  switch (nearType) {
    case CT_COMMAND_RECEIVE:
      return CT_COMMAND_SEND;
    case CT_COMMAND_SEND:
      return CT_COMMAND_RECEIVE;
    case CT_DATA_RECEIVE:
      return CT_DATA_SEND;
    case CT_DATA_SEND:
      return CT_DATA_RECEIVE;
    default:
      return nearType;
  }
}

}  // namespace

ConferenceRig::ConferenceRig() {
  board_.m_DeviceType = 5;
  board_.m_Name = "ConferenceRig";
  board_.m_HostName = "rig-host";
  near_commands_.Init();
  near_data_.Init();
}

ConferenceRig::~ConferenceRig() {
  if (controller_ != nullptr) {
    // Stop must come first, because Dispose deletes the controller.
    controller_->Stop();
    Dispose();
  }
  peer_.reset();
  RemoveServices();
}

void ConferenceRig::RemoveServices() {
  // No read event may reach a service while it is deleted.
  for (unsigned type : {CT_COMMAND_RECEIVE, CT_DATA_RECEIVE}) {
    if (auto* stream = dynamic_cast<SocketStream*>(near_hub_.GetStream(type))) {
      stream->StopReadEvents();
    }
  }
  near_data_.RemoveDataService(&near_hub_);
  near_commands_.RemoveCommandService(&near_hub_);
}

void ConferenceRig::BuildChannels(unsigned mask) {
  // Visits each bit of the mask, lowest first, and ends when the shift pushes the bit out to 0. A
  // mask of binary 101 gives two pairs, for bits 1 and 4.
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if (!(mask & bit)) continue;
    SocketStream::Pair pair = SocketStream::CreateTcpPair();
    // A pair that could not be made is skipped, leaving that channel out of both hubs.
    if (!pair.first) continue;
    near_hub_.Adopt(bit, std::move(pair.first));
    // The far end is filed under the crossed type: what is CT_COMMAND_RECEIVE near is
    // CT_COMMAND_SEND far, so the peer's writes arrive where the near service reads.
    far_hub_.Adopt(FarTypeOf(bit), std::move(pair.second));
  }
}

bool ConferenceRig::Prepare(const Options& options) {
  options_ = options;
  near_hub_.SetPeerAddress(options.peer_address.empty()
                               ? talk_base::SocketAddress()
                               : talk_base::SocketAddress(options.peer_address, 0));
  BuildChannels(kServiceChannels | options.extra_channels);
  peer_ = std::make_unique<ScriptedPeer>(&far_hub_);

  // A test may supply its own controller through make. The factory's result is cast without a
  // runtime check, so the registered name has to yield a PBCConferenceService.
  controller_ = options.make
                    ? options.make()
                    : static_cast<PBCConferenceService*>(
                          QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName));
  if (controller_ == nullptr) return false;
  feature_ = QVPlayerFeatureFactory::CreateFeature(kQVFeatureName_ConferenceInfo);
  if (feature_ == nullptr) {
    Dispose();
    return false;
  }
  if (options.delegate_before_init) controller_->SetGUIDelegate(&delegate_);
  if (!controller_->Init(talk_base::Thread::Current(), feature_, kQVFeature_ConferenceInfo, &board_,
                         options.host_mode)) {
    Dispose();
    return false;
  }
  controller_->SetName(kPBCConferenceServiceName);
  feature_->SetBulletinBoard(controller_->GetBulletinBoard());
  if (options.host_mode) {
    QVPlaybackController::AuthRequestType request{};
    QVPlaybackController::AuthResponseType response{};
    // Copies no more than PeerName holds, so a longer name is cut; a shorter one is followed by
    // the zeros of the initialised request.
    std::memcpy(request.PeerName, options.peer_name.data(),
                std::min(options.peer_name.size(), sizeof(request.PeerName)));
    request.FeatureFlag = options.feature_flag;
    request.RequestFeature = kQVFeature_ConferenceInfo;
    bool accepted = true;
    // Accepted starts as true, so Prepare fails here only when the controller clears it.
    controller_->OnAuthRequest(request, response, &accepted);
    if (!accepted) {
      Dispose();
      return false;
    }
  }
  feature_->Init(controller_->GetThread(), options.host_mode);
  // The feature gets the hub that the controller's SetStreamHub returns, not near_hub_ directly.
  feature_->SetStreamHub(controller_->SetStreamHub(&near_hub_));
  CommandServiceImp* commands = nullptr;
  // commands_ keeps its earlier value unless the service was added, and data_ works the same way
  // below.
  if (near_commands_.AddCommandService(&near_hub_, &commands)) commands_ = commands;
  DataService* data = nullptr;
  if (near_data_.AddDataService(&near_hub_, &data)) data_ = data;
  // Reading starts only once both services have been offered the hub, so early input does not
  // arrive ahead of them.
  for (unsigned type : {CT_COMMAND_RECEIVE, CT_DATA_RECEIVE}) {
    if (auto* stream = dynamic_cast<SocketStream*>(near_hub_.GetStream(type))) {
      stream->StartReadEvents();
    }
  }
  QVPlayerChannels::BindServices(feature_, controller_, feature_->GetServiceChannelFlags(),
                                 commands_, data_);
  // Watching begins before Start, so statuses signalled during the run are not missed.
  journal_.WatchStatus(controller_);
  return true;
}

bool ConferenceRig::Start() {
  if (controller_ == nullptr) return false;
  // Before the thread runs: the base keeps the delegate in a plain field.
  if (!options_.delegate_before_init) controller_->SetGUIDelegate(&delegate_);
  return controller_->Start();
}

bool ConferenceRig::Launch(const Options& options) { return Prepare(options) && Start(); }

bool ConferenceRig::WaitForExit(int ms) {
  if (controller_ == nullptr) return false;
  return journal_.WaitFor("SignalStatus", kQVFeatureState_Exit, 1, controller_, ms);
}

void ConferenceRig::Stop() {
  // The controller stays allocated, so its state can still be inspected until Dispose.
  if (controller_ != nullptr) controller_->Stop();
}

void ConferenceRig::DropService(const std::string& name) {
  if (controller_ == nullptr) return;
  // Any name other than the command service's is treated as the data service.
  const bool command = name == kPlayerService_CommandService;
  // Controller and feature let go of the service first, then its reads stop, and only then is it
  // removed; another order could leave them using a deleted service.
  controller_->SetServiceProvider(name, nullptr);
  if (feature_ != nullptr) feature_->SetServiceProvider(name, nullptr);
  if (auto* stream = dynamic_cast<SocketStream*>(
          near_hub_.GetStream(command ? CT_COMMAND_RECEIVE : CT_DATA_RECEIVE))) {
    stream->StopReadEvents();
  }
  if (command) {
    near_commands_.RemoveCommandService(&near_hub_);
    commands_ = nullptr;
  } else {
    near_data_.RemoveDataService(&near_hub_);
    data_ = nullptr;
  }
}

void ConferenceRig::Dispose() {
  if (controller_ == nullptr) return;
  // Unbinding precedes RemoveServices so that neither object still refers to a service being
  // deleted. feature_ may be null here when its creation failed in Prepare.
  QVPlayerChannels::UnbindServices(controller_);
  if (feature_ != nullptr) QVPlayerChannels::UnbindServices(feature_);
  RemoveServices();
  commands_ = nullptr;
  data_ = nullptr;
  delete controller_;
  // With the pointer cleared, a later Dispose, Start, Stop or WaitForExit returns at its null
  // check.
  controller_ = nullptr;
  feature_ = nullptr;
}

}  // namespace qvtest
