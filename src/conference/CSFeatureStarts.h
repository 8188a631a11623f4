// The feature start transactions of a conference controller and the two peer
// intakes that order a start. Four roads lead to a running feature:
//   peer "StartFeature"      -> intake arms the channel wait, message 5 waits for
//                               the peer's channels, "Restart_Feature_Hoster";
//   peer "HostStartFeature"  -> message 6 requests the channels,
//                               "Restart_Feature_Hoster";
//   GUI start, not host mode -> message 2 sends "StartFeature", requests the
//                               channels, "Restart_Feature_Joiner";
//   GUI start, host mode     -> message 4 arms the wait, sends "HostStartFeature",
//                               narrows the wait to what the peer granted, waits,
//                               "Restart_Feature_Joiner".
// The side that receives a start command captures (Reinit's owner side true).
//
// Every road reserves the feature's name in the controller's registry when it
// checks it, so a second start of the name (from either side) is refused from
// then on; a failed start drops the reservation and never touches another
// feature's entry. Messages 5 and 6 carry the name and the entry serial: a
// feature stopped meanwhile is not found and the message starts nothing (message
// 5 still ends the channel wait its intake armed and gives back what the peer
// connected). A failed start closes the channels the feature got, gives them back
// and deletes it. A start waiting for the peer, its channels or the user
// interface's thread gives up when the controller ends.
//
// Ownership: the controller owns this object; the features belong to the
// controller's registry once installed, to the running transaction before.
//
// Threading: OnStartFeature and OnHostStartFeature run on the command service's
// delivery thread (which may be the controller's); the exec* calls on the
// controller's thread (checked). Arming the channel wait from an intake runs on
// the controller's thread (directly, or posted and awaited with a bound).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "conference/CSFeatureRegistry.h"
#include "core/Map.h"

class PBCConferenceService;
class QVPlayerFeature;
struct CSArmChannelsRequest;
struct CSStartRequest;

class CSFeatureStarts {
 public:
  // Answers of the GUI roads ("QV_PBC_CMD_StartFeatureReturn" "ErrorCode").
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kNotSupportedHost = -3;
  static constexpr int32_t kRunningHost = -4;
  // The role a host-mode peer needs to make this computer present unasked.
  static constexpr int32_t kRoleAllowedToStart = 2;

  explicit CSFeatureStarts(PBCConferenceService& owner) : m_Owner(owner) {}
  CSFeatureStarts(const CSFeatureStarts&) = delete;
  CSFeatureStarts& operator=(const CSFeatureStarts&) = delete;

  // The peer's "StartFeature" / "HostStartFeature": the reply goes into |returns|
  // ("ErrorCode" 0 and the granted values, or -1). Delivery thread.
  void OnStartFeature(const Map& args, Map* returns);
  void OnHostStartFeature(const Map& args, Map* returns);

  // Messages 2 and 4: the GUI starts; they answer the request's handler.
  void execStartFeature(CSStartRequest& request);
  void execHostStartFeature(CSStartRequest& request);
  // Messages 5 and 6: the peer-ordered starts of the entry (|name|, |serial|);
  // no start when that entry has gone (5 then ends the armed wait and gives back
  // what the peer connected for it).
  void execHostChannel_StartFeature(const std::string& name, CSFeatureRegistry::Serial serial);
  void execSetupChannel_StartFeature(const std::string& name, CSFeatureRegistry::Serial serial);
  // The channel and restart half of the host-mode GUI start: the wait was armed
  // before the command went. True when the feature runs.
  bool execHostChannel_StartFeatureJoiner(const std::string& name, QVPlayerFeature* feature,
                                          CSFeatureRegistry::Serial serial);

  // A peer's video side: 1..kVideoConfigMaxSide, else absent (0).
  static uint32_t ValidSide(uint32_t side);
  // Message 26: arms the channel wait an intake asked for, unless its entry has
  // gone. Controller's thread.
  void execArmFeatureChannels(CSArmChannelsRequest& request);

 private:
  // The opening of both GUI roads (|host| for message 4): the log line, then the
  // name's reservation. Its serial, or kNone when the name runs or is reserved
  // already: |request| is then answered (-1, or kRunningHost for message 4).
  CSFeatureRegistry::Serial ReserveForGui(CSStartRequest& request, bool host);
  // Both intakes; |host| for "HostStartFeature".
  void Intake(const Map& args, Map* returns, bool host);
  // Arms the channel wait for |mask| on the controller's thread before an intake
  // answers; false when the thread did not get to it in time or is ending.
  bool ArmFromIntake(CSFeatureRegistry::Serial serial, uint32_t mask);
  // The feature's channel types (GetChannelTypes).
  static uint32_t ChannelMaskOf(QVPlayerFeature* feature);
  // Connects |feature| to the controller's channel signals for the life of the
  // object.
  class ChannelLink;
  // Hub and services, status signal (reports name the entry |name|, |serial|),
  // then the restart operation. 0 or -1.
  int32_t AttachAndRestart(QVPlayerFeature* feature, const std::string& name,
                           CSFeatureRegistry::Serial serial, const std::string& operation,
                           bool ownerSide);
  // Closes and gives back the feature's channels; lets its operations end first.
  void Discard(std::unique_ptr<QVPlayerFeature> feature, uint32_t channels);
  // The peer-ordered roads after their channel step.
  void FinishPeerOrdered(const std::string& name, CSFeatureRegistry::Serial serial,
                         QVPlayerFeature* feature, bool channels, const char* transaction);
  // Applies a peer's return (requirement, options, sizes) to |feature|.
  static void ApplyReturn(QVPlayerFeature* feature, const Map& returned, uint32_t* width,
                          uint32_t* height);

  PBCConferenceService& m_Owner;
};
