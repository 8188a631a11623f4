// The abstract feature: what a playback controller runs for one peer (desktop,
// camera, push desktop or camera, conference information). The base holds the
// facility name and type, the stream hub, the option and requirement words and the
// per-feature board, and turns the words negotiated during authentication into
// board flags and pipeline settings.
//
// Driving order (controller and player): made by facility name; SetBulletinBoard
// with the controller's board; during authentication GetRequirement,
// GetSupportedOptions, GetVideoSize or GetPresetResolution, GetDefaultOptions, then
// SetRequirement, SetOptions, SetVideoSize; GetChannelTypes and
// SetPeerChannelFlags around the channel set-up; SetStreamHub; SetServiceProvider
// per wanted service; Init with the controller's thread; Start; Stop and deletion.
//
// States (QVFeatureState) go out on SignalStatus: 1000 made, 1001 after Init, 1002
// after Start, 1005 suspended, 1004 after Stop, 1007 when the feature leaves (its
// pipeline failed or the peer went away).
//
// Ownership: the feature owns its board; it does not own the stream hub, the
// player board or the services it is given. Whoever runs a feature (a controller or
// the player) owns it, and must not delete it from inside its SignalStatus.
//
// Threading: a feature is driven by one thread at a time (its controller's thread,
// or the connecting thread before the controller starts). SignalStatus is emitted
// on the thread that changes the state: 1007 on the owner thread (posted there by
// OnExitSignal), other states on the caller's thread; receivers hand it over to
// their own thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureTypes.h"

namespace talk_base {
class Thread;
}

struct QVPlayerBulletinBoard;
class QVStreamHub;

class QVPlayerFeature : public talk_base::MessageHandler,
                        public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The message a concrete feature posts to its owner thread when it leaves.
  static constexpr uint32_t kMsgExit = kQVFeatureState_Exit;

  // Name empty, type 0, no hub, both words 0, board defaults.
  QVPlayerFeature();
  ~QVPlayerFeature() override;

  // (feature, QVFeatureState)
  sigslot::signal2<void*, int> SignalStatus;

  // Concrete features handle kMsgExit: once, mark themselves leaving and emit
  // SignalStatus with 1007.
  void OnMessage(talk_base::Message* msg) override = 0;
  // Prepares the pipeline on or for |owner| (the controller's thread); |ownerSide|
  // true plays the owner (capturing) side. State 1001 on success.
  virtual bool Init(talk_base::Thread* owner, bool ownerSide) = 0;
  // Logs "BulletinBoard:" with the pointer and stores it as the board's PlayerBoard.
  virtual void SetBulletinBoard(QVPlayerBulletinBoard* board);
  virtual void SetStreamHub(QVStreamHub* hub);
  virtual QVStreamHub* GetStreamHub();
  virtual bool Play() = 0;
  // Base: nothing.
  virtual void Suspend();
  virtual void Resume();
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Rebuilds the pipeline on the calling thread. Base: false.
  virtual bool Reconstruct();
  // Takes a new owner and rebuilds. Base: false.
  virtual bool Reinit(talk_base::Thread* owner, bool ownerSide);
  // One-shot flags for the next rebuild. Base: nothing.
  virtual void SetReconstructFlags(uint32_t flags);
  virtual std::string GetName();
  virtual int GetType();
  virtual uint32_t GetSupportedOptions() = 0;
  virtual uint32_t GetDefaultOptions() = 0;
  // The board's ResolutionWidth and ResolutionHeight.
  virtual void GetVideoSize(int* width, int* height);
  // Stores the word; StreamMode 2 with 0x8 else 1; sets (never clears) the flag of
  // each option bit present; SliceCount 2 with 0x80.
  virtual void SetOptions(uint32_t options);
  // Stores both; a width of 0 (or a negative size) changes nothing.
  virtual void SetVideoSize(int width, int height);
  // Base: when |wanted|, writes the board's size and answers true; otherwise
  // writes nothing and answers false.
  virtual bool GetPresetResolution(bool wanted, int* width, int* height);
  // The feature's own requirement bits.
  virtual uint16_t GetRequirement() = 0;
  // Agrees the requirement with the peer's |peerRequirement|: false when both have
  // requirements and they differ; otherwise writes the pipeline settings the
  // requirement needs ("QV_VS_PaceControl_Mode", "QV_VSP_VSMUXER_Name",
  // "QV_VSP_VSAudioEncoder_Name", "QV_VSP_VSVideoEncoder_Name",
  // "QV_VSP_VSPFilter_Name") into the player board's property sheet, *agreed the
  // agreed bits (16 bits), and answers true.
  virtual bool SetRequirement(uint32_t peerRequirement, uint32_t* agreed);
  // kQVServiceChannel_Command / _Data bits. Base: 0.
  virtual uint32_t GetServiceChannelFlags();
  // |service| is a CommandService* or DataService* converted to void*, for the
  // names kPlayerService_CommandService and kPlayerService_DataService (null
  // unbinds). Base: false.
  virtual bool SetServiceProvider(const std::string& name, void* service);
  virtual bool IsRunning() = 0;
  virtual bool IsActive() = 0;
  // Base false: the controller publishes the feature in the facility registry
  // under its type and name while it runs. True: the feature is never published.
  virtual bool IsPublished();
  // Base: 0.
  virtual uint32_t GetPeerChannelFlags();
  // ORs the ChannelType bits the feature needs into *mask.
  virtual void GetChannelTypes(uint32_t* mask) = 0;
  // The ChannelType bits actually opened.
  virtual void SetPeerChannelFlags(uint32_t flags) = 0;
  // Connected to the pipeline's event output: on 1007 a concrete feature posts
  // kMsgExit to its owner thread.
  virtual void OnExitSignal(void* sender, int code) = 0;
  // Answers 0 for every feature; kept for the slot order.
  virtual int GetExtendedInfo();

  // Set by the factory that makes the feature.
  void SetName(const std::string& name) { m_Name = name; }
  void SetType(int type) { m_Type = type; }

  QVFeatureBulletinBoard* GetFeatureBulletinBoard() { return &m_FeatureBulletinBoard; }
  // The last word given to SetOptions; the requirement last adopted from a peer.
  uint32_t GetOptions() const { return m_Options; }
  uint32_t GetAdoptedRequirement() const { return m_Requirement; }

 protected:
  std::string m_Name;
  int m_Type = 0;
  QVFeatureBulletinBoard m_FeatureBulletinBoard;
  QVStreamHub* m_pStreamHub = nullptr;
  uint32_t m_Options = 0;
  uint32_t m_Requirement = 0;
};
