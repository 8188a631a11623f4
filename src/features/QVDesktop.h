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
// Threading: slots on the controller's thread; operation bodies on the executor's
// thread while the caller waits. OnExitSignal may come from any thread and only
// posts to the owner thread. No lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/QVOperationDefs.h"
#include "features/FeatureSupport.h"
#include "player/QVPlayerFeature.h"

class Desktop;
class QVVideoStreamer;
class CommandService;
class DataService;

class QVDesktop : public QVPlayerFeature, public QVOperationDefs {
 public:
  // Makes a platform desktop; null: by facility id 19.
  using DesktopMaker = ::DesktopMaker;
  // Reconstruct flags.
  static constexpr int32_t kReconstructCheckUpperBound = 0x1;
  static constexpr int32_t kReconstructMark = 0x8;

  explicit QVDesktop(DesktopMaker maker = nullptr);
  ~QVDesktop() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  void SetBulletinBoard(QVPlayerBulletinBoard* board) override;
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
  bool GetPresetResolution(bool asked, int* width, int* height) override;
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
  Desktop* GetDesktop() const { return m_pDesktop.get(); }
  QVVideoStreamer* GetStreamer() const { return m_pStreamer; }

 private:
  bool HosterInit();
  void HosterStart();
  bool JoinerInit();
  void JoinerStart();
  void ConnectDesktop();
  void SetState(int32_t state, bool emit);

  DesktopMaker maker_;
  std::unique_ptr<Desktop> m_pDesktop;
  // Disposed of by its own Stop, never deleted here.
  QVVideoStreamer* m_pStreamer = nullptr;
  uint32_t m_PeerChannelFlags = 0;
  talk_base::Thread* m_pOwnerThread = nullptr;
  int32_t m_State = kQVFeatureState_Created;
  bool m_bOwnerSide = false;
  bool m_bViewAcquired = false;
  int32_t m_ViewID = 0;
  bool m_bInitResult = false;
  bool m_bLeaving = false;
  CommandService* m_pCommandService = nullptr;
  DataService* m_pDataService = nullptr;
  int32_t m_ReconstructFlags = 0;
};
