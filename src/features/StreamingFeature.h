// The base of the features that stream through a platform device: the desktop,
// camera, push-desktop and push-camera features. It owns the device (the platform
// desktop or camera, made by the feature's maker or by facility id) and the
// streamer that reads from or renders through it, and keeps the order between
// them: the streamer is stopped (which disposes of it) before the device it uses
// is deleted, on a failed build, a rebuild and destruction.
//
// It answers the slots the features share: the hub reaches the streamer and the
// device, Play starts, Suspend and Resume emit 1005 and 1002, the exit signal is
// posted to the owner thread and turned into one 1007 per leave there, the peer
// command and data services are kept, the channel types follow the board.
//
// Halt: an owner side whose feature names its bit (OwnStreamBit) listens, from its
// first start, for the player command that halts this computer's own sending (the
// user's stop, before the receiver answers it). On the owner thread the streamer
// stops (the producer's picture and sound stages) and the device stops (its
// capture and the replay of the peer's input); the hub and its channels stay until
// the stop ends the feature. A stage's end is no leave of its own then, but the
// slice-0 channel is watched (FeatureChannelWatch): its end (the receiver carried
// the stop out) is the one leave, 1007, as a failed send would have been. The
// halt is final: no suspend, resume or rebuild brings the sending back.
//
// The features that build through the executor "GUIThreadExecutor" (desktop,
// camera, push desktop) run their owner side's bodies as the operations
// "FeatureInit" and "FeatureStart" and their joiner side's on the calling thread;
// they give their bodies as HosterInit, HosterStart, JoinerInit and JoinerStart and
// call InitOnSide, StartOnSide, RunFeatureOperation and NoteOperationReturn from
// their slots. While a body builds, the feature board is published for the
// building thread; streamers are made, initialised and started with the owner
// thread as the current thread (FeatureScopes.h).
//
// Threading: as the feature's slots (the controller's thread; operation bodies on
// the executor's thread while the caller waits). OnExitSignal may come from any
// thread and only posts. A feature with commands from other threads guards the
// device and the streamer with its own lock; the state is atomic for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Map.h"
#include "player/QVPlayerFeature.h"

namespace talk_base {
class Thread;
}
class Cam;
class CommandService;
class FeatureChannelWatch;
class FeatureHaltWatch;
class DataService;
class Desktop;
class QVOperationDefs;
class QVVideoConsumer;
class QVVideoStreamer;

template <typename Device>
class StreamingFeature : public QVPlayerFeature {
 public:
  // Makes the platform device; null: by the feature's facility id.
  using DeviceMaker = std::function<Device*()>;

  // Gives a held display view back, then the streamer and the device.
  ~StreamingFeature() override;

  // Message 1007 while not leaving: marks the leave and emits 1007. kMsgHalt: the
  // halt (above).
  void OnMessage(talk_base::Message* msg) override;
  // Keeps the hub and hands it to the streamer and the device there are.
  void SetStreamHub(QVStreamHub* hub) override;
  // Start; answers true.
  bool Play() override;
  void Suspend() override;
  void Resume() override;
  void SetReconstructFlags(uint32_t flags) override;
  uint32_t GetServiceChannelFlags() override;
  // Keeps the command and data services; answers true for any name.
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool IsRunning() override;
  bool IsActive() override;
  bool IsPublished() override;
  uint32_t GetPeerChannelFlags() override;
  void GetChannelTypes(uint32_t* mask) override;
  void SetPeerChannelFlags(uint32_t flags) override;
  // Code 1007: posts message 1007 to the owner thread.
  void OnExitSignal(void* sender, int code) override;

  int32_t GetState() const { return m_State.load(); }
  // The sending was halted (above).
  bool IsHalted() const { return m_bHalted.load(); }
  QVVideoStreamer* GetStreamer() const { return m_pStreamer; }

 protected:
  // The owner thread's messages of a halt, and of the halted feature's channel's end.
  static constexpr uint32_t kMsgHalt = 2001;
  static constexpr uint32_t kMsgHaltedChannelEnded = 2002;

  StreamingFeature(DeviceMaker maker, int32_t facilityId);

  // The feature bit the halt command names for this feature; 0: never halted so.
  virtual uint32_t OwnStreamBit() const { return 0; }
  // On the owner thread: stops the running owner side's sending for good.
  void HaltOwnStream();

  // A new device from the maker or the registry; null when none is made.
  Device* NewDevice() const;
  // Replaces the device with a new one, or with |keep| keeps the one there is;
  // false (no device) when none is made. *made (optional): the device is new.
  bool RenewDevice(bool keep, bool* made = nullptr);
  // The streamer first: it uses the device's readers or renderers. A halted
  // feature's channel watch goes before both.
  void DisposePipeline();
  // Ends a halted feature's channel watch (waiting for its thread); a stop calls it
  // before the channels go back.
  void EndChannelWatch();
  void PostExit();
  // State 1002, the leave over, the device started, then the streamer with the
  // owner thread current; emits 1002. An owner side listens for the halt from now.
  void StartPipeline();
  // Starts the device there is, then the streamer with the owner thread current:
  // the streamer's answer, false without one.
  bool StartDeviceAndStreamer();
  // The capturing build's end, the device initialised: its frame reader and,
  // when the board asks for sound, its audio reader (a missing one is logged and
  // left out); the device connected when |connect|; the producer made into the
  // streamer with the hub. False when any step fails.
  bool BuildProducerOnDevice(bool connect);
  // The displaying build's end, the device initialised: the hub to the device, its
  // renderers, the device connected, the consumer made, given the hub and
  // initialised with the renderers (owner thread current). False when any step
  // fails; the caller disposes of the pipeline then.
  bool BuildConsumerOnDevice(const char* who);
  // Connects the device's status or event signal to OnExitSignal. Base: nothing.
  virtual void ConnectDevice() {}
  // With the board published: state 1001, and with the owner thread current the
  // consumer's Init by |init|. False without a consumer.
  bool InitConsumer(const std::function<bool(QVVideoConsumer*)>& init);

  // Owner side: "FeatureInit" on the GUI executor, answering its body's result
  // (false when it cannot run); joiner side: JoinerInit with the board published.
  bool InitOnSide(QVOperationDefs* defs, const char* who);
  // Owner side: "FeatureStart" on the GUI executor; joiner side: JoinerStart.
  bool StartOnSide(QVOperationDefs* defs, const char* who);
  // The owner or joiner side's build and start on the calling thread.
  bool RebuildOnSide();
  // The operations' bodies by name (other names do nothing).
  void RunFeatureOperation(const std::string& name);
  // A "FeatureInit" whose results carry a negative "ErrorCode" failed.
  void NoteOperationReturn(const std::string& name, Map& results);
  // The sides' bodies; a feature that builds through the executor gives the inits.
  virtual bool HosterInit() { return false; }
  virtual void HosterStart() { StartPipeline(); }
  virtual bool JoinerInit() { return false; }
  virtual void JoinerStart() { StartPipeline(); }

  const DeviceMaker maker_;
  const int32_t m_FacilityId;
  std::unique_ptr<Device> m_pDevice;
  // Disposed of by its own Stop, never deleted here.
  QVVideoStreamer* m_pStreamer = nullptr;
  uint32_t m_PeerChannelFlags = 0;
  talk_base::Thread* m_pOwnerThread = nullptr;
  std::atomic<int32_t> m_State{kQVFeatureState_Created};
  bool m_bOwnerSide = false;
  bool m_bViewAcquired = false;
  int32_t m_ViewID = 0;
  bool m_bInitResult = false;
  // Stop or exit under way; 1007 emitted for this leave.
  bool m_bLeaving = false;
  CommandService* m_pCommandService = nullptr;
  DataService* m_pDataService = nullptr;
  int32_t m_ReconstructFlags = 0;
  // Read by suspend and resume, which may run on the main thread.
  std::atomic<bool> m_bHalted{false};
  // Made at the first owner-side start; destroyed first.
  std::unique_ptr<FeatureHaltWatch> m_pHaltWatch;
  // While halted and not yet stopped.
  std::unique_ptr<FeatureChannelWatch> m_pChannelWatch;
};

extern template class StreamingFeature<Desktop>;
extern template class StreamingFeature<Cam>;
