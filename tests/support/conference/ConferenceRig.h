// One conference controller wired as the player wires it (hosting a peer, or
// logging in to one), over a kit MapStreamHub whose channels are loopback TCP
// pairs; the far ends belong to a ScriptedPeer. The rig records the controller's
// SignalStatus, its GUI-delegate calls and the checkpoints into one EventJournal,
// and takes the controller down as the player does once it has ended.
//
// Player order: made by name; Init (the test thread standing in for the player's
// exec or connecting thread); SetName; the feature's board; OnAuthRequest (host
// mode, with the given PeerName and FeatureFlag); the feature's Init with the
// controller's thread; SetStreamHub (the feature gets the inner hub); the command
// and data services made on the hub and bound to the feature and the controller;
// SignalStatus watched; Start. Dispose: services unbound, then removed, then the
// controller deleted (its feature with it). The read events of a side stop before
// its services are removed: a service must not hear its channel while it goes.
//
// Threading: the rig is driven from the test thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "services/DataManager.h"
#include "services/QVCommandManager.h"
#include "support/conference/CheckpointRecorder.h"
#include "support/conference/EventJournal.h"
#include "support/conference/RecordingGUIDelegate.h"
#include "support/conference/ScriptedPeer.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"

class CommandServiceImp;
class DataService;
class QVPlayerFeature;

namespace qvtest {

class ConferenceRig {
 public:
  struct Options {
    bool host_mode = true;
    std::string peer_name = "joiner-1";  // the request's PeerName (host mode)
    // What the near hub answers to GetPeerAddress (the joiner's address).
    std::string peer_address = "127.0.0.1";
    uint32_t feature_flag = 0;           // the request's FeatureFlag (host mode)
    // Channel types opened besides the command and data channels.
    unsigned extra_channels = 0;
    // The rig's delegate is set before Init (it may veto the feature), else just
    // before Start.
    bool delegate_before_init = false;
    // Makes the controller; by default the factory by name.
    std::function<PBCConferenceService*()> make;
  };
  // Host-mode options for a peer named |joinerId|.
  static Options Hosting(const std::string& joinerId) {
    Options options;
    options.peer_name = joinerId;
    return options;
  }

  ConferenceRig();
  // Stops and disposes of a controller still there, then the peer and the hubs.
  ~ConferenceRig();
  ConferenceRig(const ConferenceRig&) = delete;
  ConferenceRig& operator=(const ConferenceRig&) = delete;

  // Builds the channels, the services and the controller up to its start. False
  // when Init or OnAuthRequest refused (the controller is then disposed of).
  bool Prepare(const Options& options);
  bool Prepare() { return Prepare(Options()); }
  // Sets the delegate (unless it came before Init) and starts.
  bool Start();
  // Prepare and Start.
  bool Launch(const Options& options);

  // Waits for 1007 on the controller's SignalStatus.
  bool WaitForExit(int ms = kLongWaitMs);
  // The controller's Stop (quit and join) from the test thread.
  void Stop();
  // The player's take-down: unbinds and removes the services, deletes the
  // controller. Nothing when there is none.
  void Dispose();
  // The take-down of one service alone ("PlayerService_CommandService" or
  // "PlayerService_DataService"): unbound from the controller and the feature, its
  // read events stopped, removed (deleted).
  void DropService(const std::string& name);

  PBCConferenceService* controller() const { return controller_; }
  // The base feature (valid while the controller lives).
  QVPlayerFeature* feature() const { return feature_; }
  ScriptedPeer* peer() const { return peer_.get(); }
  MapStreamHub* hub() { return &near_hub_; }
  MapStreamHub* far_hub() { return &far_hub_; }
  CommandServiceImp* commands() const { return commands_; }
  DataService* data() const { return data_; }
  EventJournal& journal() { return journal_; }
  RecordingGUIDelegate& delegate() { return delegate_; }
  QVPlayerBulletinBoard& board() { return board_; }

 private:
  void BuildChannels(unsigned mask);
  // Stops the near read events, then removes the near services.
  void RemoveServices();

  EventJournal journal_;
  RecordingGUIDelegate delegate_{&journal_};
  CheckpointRecorder checkpoints_{&journal_};
  QVPlayerBulletinBoard board_;
  MapStreamHub near_hub_;
  MapStreamHub far_hub_;
  QVCommandManager near_commands_;
  DataManager near_data_;
  std::unique_ptr<ScriptedPeer> peer_;
  CommandServiceImp* commands_ = nullptr;
  DataService* data_ = nullptr;
  Options options_;
  PBCConferenceService* controller_ = nullptr;
  QVPlayerFeature* feature_ = nullptr;
};

}  // namespace qvtest
