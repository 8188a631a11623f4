// The camera feature ("QV_Feature_Cam", type 1). On the owner side it sends the
// computer's camera and microphone through the platform camera (Cam, by facility
// id 21) and a video stream producer ("VideoStreamer_Producer") on the
// controller's stream hub, at 10 frames a second. On the joiner side it would show
// the peer's camera in a view of the display-view pool through a consumer
// streamer; the platform camera has no renderer, so the joiner side fails its init.
//
// Owner-side Init and Start run their bodies as the operations "FeatureInit" and
// "FeatureStart" on the executor "GUIThreadExecutor" and wait for them; Reinit
// rebuilds and starts on the calling thread. While a body builds streamers the
// feature board is published as the thread object "QVFeature_BulletinBoard", and
// the owner thread is made the calling thread's current thread. Init also
// publishes the board process-wide under that name (refused when another
// feature's board holds it); Stop and destruction withdraw it while it is this
// feature's.
//
// A build hands the stream hub to the producer and the camera it makes. A build
// that fails, and every rebuild and destruction, ends the producer by its Stop
// (which disposes of it) before the camera whose readers it uses is deleted.
//
// States: 1000 made, 1001 after a joiner-side Init, 1002 started, 1004 stopped
// (Reinit: 1004, then the rebuild); Suspend and Resume emit 1005 and 1002 without
// changing the state; 1007 is emitted once per leave, on the owner thread.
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
#include "features/StreamingFeature.h"
#include "player/QVFeatureTypes.h"

class QVCam : public StreamingFeature<Cam>, public QVOperationDefs {
 public:
  // Makes a platform camera; null: by facility id 21.
  using CamMaker = DeviceMaker;
  static constexpr int32_t kFrameRate = 10;

  explicit QVCam(CamMaker maker = nullptr);
  ~QVCam() override;

  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  bool Start() override;
  void Stop() override;
  bool Reconstruct() override;
  bool Reinit(talk_base::Thread* owner, bool ownerSide) override;
  uint32_t GetSupportedOptions() override;
  uint32_t GetDefaultOptions() override;
  void SetOptions(uint32_t options) override;
  uint16_t GetRequirement() override;
  // Code 1007 while the state is not 1007: posts it to the owner thread.
  void OnExitSignal(void* sender, int code) override;

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

  Cam* GetCam() const { return m_pDevice.get(); }
  int32_t GetReconstructFlags() const { return m_ReconstructFlags; }

 private:
  // The user's stop halts the owner side's sending at once (StreamingFeature).
  uint32_t OwnStreamBit() const override { return kQVFeature_Cam; }
  bool HosterInit() override;
  bool JoinerInit() override;
  void ConnectDevice() override;
  void PublishBoard();
  void WithdrawBoard();

  // The process-wide "QVFeature_BulletinBoard" is this feature's board.
  bool board_published_ = false;
};
