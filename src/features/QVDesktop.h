// The desktop-mirroring feature ("QV_Feature_Desktop", type 0). On the owner side
// it captures this computer's shared display and system sound through the platform
// desktop and a video stream producer ("VideoStreamer_Producer") and sends them on
// the controller's stream hub; the platform desktop replays the peer's remote
// input. On the joiner side it shows the peer's desktop in a view of the
// display-view pool through a consumer streamer ("VideoStreamer_Consumer"; none is
// registered yet, so the joiner side fails its init).
//
// Owner-side Init and Start run their bodies as the operations "FeatureInit" and
// "FeatureStart" on the executor "GUIThreadExecutor" and wait for them; Reinit
// rebuilds and starts on the calling thread. While a body builds streamers the
// feature board is published as the thread object "QVFeature_BulletinBoard", and
// the owner thread is made the calling thread's current thread, so the pipeline
// takes the controller's thread as its owner.
//
// States: 1000 made, 1001 after a joiner-side Init and on Reinit, 1002 started,
// 1004 stopped; Suspend and Resume emit 1005 and 1002 without changing the state;
// 1007 is emitted once per leave, on the owner thread.
//
// The device, the streamer and the slots it shares with the other streaming
// features come from StreamingFeature.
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
#include "player/QVFeatureTypes.h"

class QVDesktop : public StreamingFeature<Desktop>, public QVOperationDefs {
 public:
  // Makes a platform desktop; null: by facility id 19.
  using DesktopMaker = ::DesktopMaker;
  // Reconstruct flags.
  static constexpr int32_t kReconstructCheckUpperBound = kDesktopReconstructCheckUpperBound;
  static constexpr int32_t kReconstructMark = 0x8;

  explicit QVDesktop(DesktopMaker maker = nullptr);
  ~QVDesktop() override;

  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  void SetBulletinBoard(QVPlayerBulletinBoard* board) override;
  void Suspend() override;
  void Resume() override;
  bool Start() override;
  void Stop() override;
  bool Reconstruct() override;
  bool Reinit(talk_base::Thread* owner, bool ownerSide) override;
  uint32_t GetSupportedOptions() override;
  uint32_t GetDefaultOptions() override;
  void SetOptions(uint32_t options) override;
  bool GetPresetResolution(bool asked, int* width, int* height) override;
  uint16_t GetRequirement() override;
  void OnExitSignal(void* sender, int code) override;

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

  Desktop* GetDesktop() const { return m_pDevice.get(); }

 private:
  // The user's stop halts the owner side's sending at once (StreamingFeature).
  uint32_t OwnStreamBit() const override { return kQVFeature_Desktop; }
  bool HosterInit() override;
  bool JoinerInit() override;
  void ConnectDevice() override;
  void SetState(int32_t state, bool emit);
};
