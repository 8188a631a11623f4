// The push-camera feature ("QV_Feature_PushCam", type 1): a camera stream pushed
// to this computer. Its capturing side sends the platform camera and microphone
// through a video stream producer on the controller's hub, on the calling thread.
// Its displaying side asks the user interface to set it up and to play by
// posting "Notification_Feature_Request_Init" and "Notification_Feature_Request_Play";
// the user interface answers with "Notification_Command" {"CMD": 101} (build the
// display: the camera's renderers and a consumer streamer, "VideoStreamer_Consumer")
// and {"CMD": 103} (initialise and start the consumer). Without an answer to the
// first, Init answers false; no consumer is registered yet, so in the product the
// displaying side cannot build.
//
// Anyone in the process can post "Notification_Command", so a command acts only
// while this feature awaits it: 101 while its Init posts its request, 103 once
// after its own play request and before Stop; "CMD" must be an integer. The
// renderers are this feature's own.
//
// States: 1001 from Init on, whatever it answers; 1002 started; 1005 and 1002 on
// Suspend and Resume (emitted, not kept); 1004 stopped; 1007 after a failed
// display start or the exit message, emitted once per leave. Reconstruct and
// Reinit are not supported.
//
// The camera, the streamer and the slots it shares with the other streaming
// features come from StreamingFeature; it takes no services and is published by
// its controller (the feature base's answers).
//
// Threading: slots on the controller's thread; the command handlers run on the
// poster's thread (the user interface's). One mutex serialises them with Stop,
// Suspend, Resume and the exit message; it is not held while the requests are
// posted (their observers answer synchronously) nor while a status is emitted.
// Stop and destruction stop observing and wait for a command under way.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/QVNotification.h"
#include "features/StreamingFeature.h"

class AudioRender;
class VideoFrameRender;

inline constexpr char kNotificationFeatureRequestInit[] = "Notification_Feature_Request_Init";
inline constexpr char kNotificationFeatureRequestPlay[] = "Notification_Feature_Request_Play";

class QVPushCam : public StreamingFeature<Cam>, public QVNotification {
 public:
  // Makes a platform camera; null: by facility id 21.
  using CamMaker = DeviceMaker;
  static constexpr int32_t kFrameRate = 10;
  // The user interface's answers in "Notification_Command".
  static constexpr int32_t kCommandBuildDisplay = 101;
  static constexpr int32_t kCommandStartDisplay = 103;

  explicit QVPushCam(CamMaker maker = nullptr);
  ~QVPushCam() override;

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* owner, bool displaying) override;
  void SetStreamHub(QVStreamHub* hub) override;
  void Suspend() override;
  void Resume() override;
  bool Start() override;
  void Stop() override;
  uint32_t GetSupportedOptions() override;
  uint32_t GetDefaultOptions() override;
  uint16_t GetRequirement() override;
  uint32_t GetServiceChannelFlags() override;
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool IsPublished() override;
  uint32_t GetPeerChannelFlags() override;
  void GetChannelTypes(uint32_t* mask) override;
  void OnExitSignal(void* sender, int code) override;

  void OnNotification(const std::string& name, Map& info) override;

  // Read while no slot or command runs.
  Cam* GetCam() const { return m_pDevice.get(); }
  VideoFrameRender* GetVideoRender() const { return m_pVideoRender; }

 private:
  bool CaptureBuild();
  // The command 101's build; guarded by mutex_.
  bool DisplayBuild();
  // The command 103's start; guarded by mutex_. The status to emit, or 0.
  int DisplayStart();
  // The renderers go with the camera; the streamer first.
  void ClearPipeline();
  void Observe();
  void StopObserving();

  // Guards the camera and the streamer of the base too.
  std::mutex mutex_;
  // The camera's, from the display build; guarded by mutex_.
  VideoFrameRender* m_pVideoRender = nullptr;
  AudioRender* m_pAudioRender = nullptr;
  bool m_bDisplaying = false;
  bool m_bDisplayBuildResult = false;  // guarded by mutex_
  bool awaiting_build_ = false;        // guarded by mutex_
  bool awaiting_play_ = false;         // guarded by mutex_
  bool leaving_ = false;               // guarded by mutex_: 1007 emitted for this leave
  bool observing_ = false;             // the controller's thread only
};
