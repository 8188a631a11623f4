// The push-desktop feature ("QV_Feature_PushDesktop", type 0): a joiner pushes its
// desktop to the computer that owns the feature, which shows it. The roles are the
// desktop feature's reversed:
// - the owner side receives and shows the stream in a view of the display-view
//   pool through a consumer streamer ("VideoStreamer_Consumer"; none is registered
//   yet, so its init fails); its Init and Start run as the operations
//   "FeatureInit" and "FeatureStart" on "GUIThreadExecutor" and wait for them;
// - the joiner side captures the shared display and system sound through the
//   platform desktop and a video stream producer, on the calling thread.
// Builds publish the feature board for the building thread and make the owner
// thread current, as the desktop feature does.
//
// A build hands a stream hub given before it to what it makes. A failed build,
// a rebuild and destruction end the streamer by its Stop before the platform
// desktop it uses is deleted. Stop, Suspend, Resume and Start skip what a failed
// build left absent.
//
// States: 1001 from Init on, whatever it answers; 1002 started; 1004 stopped
// (Reinit: 1004, then the rebuild, so Reconstruct works only after a Stop or in
// Reinit); 1007 after a failed display start. Stop emits nothing; Suspend and
// Resume emit 1005 and 1002; 1007 goes out once per leave.
//
// The device, the streamer and the shared slots come from StreamingFeature.
//
// Threading: slots on the controller's thread; operation bodies on the executor's
// thread while the caller waits. OnExitSignal may come from any thread and only
// posts to the owner thread. No lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/QVOperationDefs.h"
#include "features/FeatureSupport.h"
#include "features/StreamingFeature.h"

class QVPushDesktop : public StreamingFeature<Desktop>, public QVOperationDefs {
 public:
  // Reconstruct flags.
  static constexpr int32_t kReconstructCheckUpperBound = kDesktopReconstructCheckUpperBound;
  static constexpr int32_t kReconstructMark = 0x8;

  // |maker| makes the platform desktop; null: by facility id 19.
  explicit QVPushDesktop(DesktopMaker maker = nullptr);
  ~QVPushDesktop() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  bool Start() override;
  void Stop() override;
  bool Reconstruct() override;
  bool Reinit(talk_base::Thread* owner, bool ownerSide) override;
  uint32_t GetSupportedOptions() override;
  uint32_t GetDefaultOptions() override;
  void SetOptions(uint32_t options) override;
  uint16_t GetRequirement() override;

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

  Desktop* GetDesktop() const { return m_pDevice.get(); }
  bool HoldsDisplayView() const { return m_bViewAcquired; }

 private:
  // The owner side's build and start ("FeatureInit", "FeatureStart"): the display.
  bool HosterInit() override;
  void HosterStart() override;
  // The joiner side's build ("FeatureJoinerInit"): the capture; its start is the
  // base's.
  bool JoinerInit() override;
  void ConnectDevice() override;
  // The failed display start: status 1007, once per leave.
  void FailStart();
};
