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
// Threading: slots on the controller's thread; operation bodies on the executor's
// thread while the caller waits. OnExitSignal may come from any thread and only
// posts to the owner thread. No lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/QVOperationDefs.h"
#include "player/QVPlayerFeature.h"

class Cam;
class QVVideoStreamer;
class CommandService;
class DataService;

class QVCam : public QVPlayerFeature, public QVOperationDefs {
 public:
  // Makes a platform camera; null: by facility id 21.
  using CamMaker = std::function<Cam*()>;
  static constexpr int32_t kFrameRate = 10;

  explicit QVCam(CamMaker maker = nullptr);
  ~QVCam() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  void SetStreamHub(QVStreamHub* hub) override;
  bool Play() override;
  void Suspend() override;
  void Resume() override;
  bool Start() override;
  void Stop() override;
  bool Reconstruct() override;
  bool Reinit(talk_base::Thread* owner, bool ownerSide) override;
  void SetReconstructFlags(uint32_t flags) override;
  uint32_t GetSupportedOptions() override;
  uint32_t GetDefaultOptions() override;
  void SetOptions(uint32_t options) override;
  uint16_t GetRequirement() override;
  uint32_t GetServiceChannelFlags() override;
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool IsRunning() override;
  bool IsActive() override;
  bool IsPublished() override;
  uint32_t GetPeerChannelFlags() override;
  void GetChannelTypes(uint32_t* mask) override;
  void SetPeerChannelFlags(uint32_t flags) override;
  void OnExitSignal(void* sender, int code) override;

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

  int32_t GetState() const { return m_State; }
  Cam* GetCam() const { return m_pCam.get(); }
  QVVideoStreamer* GetStreamer() const { return m_pStreamer; }
  int32_t GetReconstructFlags() const { return m_ReconstructFlags; }

 private:
  bool HosterInit();
  void HosterStart();
  bool JoinerInit();
  void JoinerStart();
  Cam* NewCam();
  void ConnectCam();
  // The streamer first: it reads from the camera's readers.
  void DisposePipeline();
  void PublishBoard();
  void WithdrawBoard();

  CamMaker maker_;
  std::unique_ptr<Cam> m_pCam;
  // Disposed of by its own Stop, never deleted here.
  QVVideoStreamer* m_pStreamer = nullptr;
  uint32_t m_PeerChannelFlags = 0;
  talk_base::Thread* m_pOwnerThread = nullptr;
  int32_t m_State = kQVFeatureState_Created;
  bool m_bOwnerSide = false;
  bool m_bViewAcquired = false;
  int32_t m_ViewID = 0;
  bool m_bInitResult = false;
  bool m_bStopping = false;
  CommandService* m_pCommandService = nullptr;
  DataService* m_pDataService = nullptr;
  int32_t m_ReconstructFlags = 0;
  // The process-wide "QVFeature_BulletinBoard" is this feature's board.
  bool board_published_ = false;
};
