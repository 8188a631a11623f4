// The services and hubs of the peers the player serves, shared by its roads: the
// command and data services it makes on a peer's stream hub and binds to the
// feature (and controller), their removal, the hub's way back to its owner, the
// channel-type listeners of a set-up, and the end of a feature the player runs
// itself (a direct play, a broadcast, a feature hosted without a controller).
//
// Threading: every call is safe from any thread. m_ServiceLock guards the data
// manager (which has no lock of its own) and pairs making services with removing
// them; it is held while the managers run, never while a feature or a controller
// is called.
#pragma once

#include <cstdint>
#include <mutex>

class CommandServiceImp;
class DataManager;
class DataService;
class QVBroker;
class QVChannelFlagCollector;
class QVCommandManager;
class QVPlaybackController;
class QVPlayerFeature;
class QVStreamHub;

class QVPlayerChannels {
 public:
  // Nothing is owned; all three outlive this object.
  QVPlayerChannels(QVBroker* broker, QVCommandManager* commands, DataManager* data);
  QVPlayerChannels(const QVPlayerChannels&) = delete;
  QVPlayerChannels& operator=(const QVPlayerChannels&) = delete;

  // The channel types a feature's service-channel flags ask for.
  static uint32_t ChannelMaskFor(uint32_t serviceFlags);
  // Connects |feature|'s channel-type slots to |flags|. The connection does not
  // track the feature: the collector ends with the set-up on its caller's thread,
  // while whoever starts the feature may end and delete it on another thread.
  static void ListenForChannelFlags(QVChannelFlagCollector* flags, QVPlayerFeature* feature);

  // Makes the command and data services on |hub|; a service that cannot be made is
  // logged ("No command service", "No Data service") and comes back null. Once they
  // are bound, the caller lets the hub deliver (QVStreamHub::StartDelivery).
  void MakeServices(QVStreamHub* hub, CommandServiceImp** command, DataService** data);
  // Binds the services by the feature's flags: first to the feature, then to the
  // controller when given.
  static void BindServices(QVPlayerFeature* feature, QVPlaybackController* controller,
                           uint32_t serviceFlags, CommandServiceImp* command, DataService* data);
  // Binds null for both services.
  static void UnbindServices(QVPlayerFeature* feature);
  static void UnbindServices(QVPlaybackController* controller);
  // Removes the command and data services made on |hub| (null ignored).
  void RemoveServices(QVStreamHub* hub);
  // Gives |hub| back to its owner through the broker (null ignored).
  void ReleaseHub(QVStreamHub* hub);

  // A feature the player runs itself ends: its streams close, it stops, its
  // services are unbound and removed, its hub goes back. The feature is not deleted.
  void ShutDownFeature(QVPlayerFeature* feature);
  // Removes the feature's registry entry when the entry is this feature (another
  // runner may have published a feature of that name).
  static void WithdrawOwnEntry(QVPlayerFeature* feature);

 private:
  QVBroker* const m_pBroker;
  QVCommandManager* const m_pCommandManager;
  DataManager* const m_pDataManager;
  std::recursive_mutex m_ServiceLock;
};
