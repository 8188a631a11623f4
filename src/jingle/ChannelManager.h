// Makes and destroys the channels of the Jingle sessions (sound, video and control
// channels) on the worker thread while the caller waits, each joined to a media
// channel of a media engine: the one the caller names (the session's stream hub) or
// the default engine.
//
// The default engine is owned only when the manager is told so (the null media
// engine it is given when there is no login hub); a lent engine (the login hub,
// which the domain releases itself) is never deleted here.
//
// Messages to the worker (blocking sends, inline when the caller is the worker):
// 1 create / 2 destroy a sound channel, 11 / 12 a video channel, 14 the default
// engine's SetLocalRenderer, 21 / 22 a control channel. The worker never waits on a
// peer in them and never sends back to the signalling thread.
//
// Threading: the public calls on the signalling thread (or the worker); the
// channels are made and deleted on the worker, which must run until the manager is
// terminated.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/MessageHandler.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/MediaEngine.h"

namespace qvjingle {

class BaseSession;
class ControlChannel;
class SoundChannel;
class VideoChannel;

class ChannelManager : public talk_base::MessageHandler {
 public:
  enum Message : uint32_t {
    // Internal: Terminate's destructions, on the worker.
    MSG_TERMINATE = 0,
    MSG_CREATESOUNDCHANNEL = 1,
    MSG_DESTROYSOUNDCHANNEL = 2,
    MSG_CREATEVIDEOCHANNEL = 11,
    MSG_DESTROYVIDEOCHANNEL = 12,
    MSG_SETLOCALRENDERER = 14,
    MSG_CREATECONTROLCHANNEL = 21,
    MSG_DESTROYCONTROLCHANNEL = 22,
  };

  // |default_engine| is deleted by the manager only when |owns_engine|.
  ChannelManager(MediaEngine* default_engine, bool owns_engine, JingleWorkerThread* worker_thread);
  // Terminate, then drops this manager's queued messages.
  ~ChannelManager() override;
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // False when initialised already; otherwise initialises when the worker runs and
  // the default engine's Init succeeds (then applies a renderer stored before).
  // Returns whether the manager is initialised.
  bool Init();
  // Destroys every video, then sound, then control channel, each list from last to
  // first, then terminates the default engine.
  void Terminate();
  bool initialized() const { return initialized_; }

  // Null when not initialised or when the engine (|engine|, or the default engine
  // when null) makes no media channel.
  SoundChannel* CreateSoundChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                   MediaEngine* engine = nullptr);
  VideoChannel* CreateVideoChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                   SoundChannel* sound_channel, MediaEngine* engine = nullptr);
  ControlChannel* CreateControlChannel(BaseSession* session, const std::string& channel_name,
                                       MediaEngine* engine = nullptr);
  // Channels this manager does not hold (or null): nothing.
  void DestroySoundChannel(SoundChannel* channel);
  void DestroyVideoChannel(VideoChannel* channel);
  void DestroyControlChannel(ControlChannel* channel);
  // Stored and applied at Init when not initialised yet; else the default engine's
  // answer, stored when true.
  bool SetLocalRenderer(VideoRenderer* renderer);
  VideoRenderer* local_renderer() const { return local_renderer_; }

  size_t sound_channel_count() const;
  size_t video_channel_count() const;
  size_t control_channel_count() const;

  // talk_base::MessageHandler: the worker-side steps.
  void OnMessage(talk_base::Message* msg) override;

 private:
  struct CreationParams;
  bool SendToWorker(uint32_t id, void* params);
  void CreateSoundChannel_w(CreationParams* params);
  void CreateVideoChannel_w(CreationParams* params);
  void CreateControlChannel_w(CreationParams* params);
  void DestroySoundChannel_w(SoundChannel* channel);
  void DestroyVideoChannel_w(VideoChannel* channel);
  void DestroyControlChannel_w(ControlChannel* channel);
  void DestroyAll_w();

  MediaEngine* const default_engine_;
  const bool owns_engine_;
  JingleWorkerThread* const worker_thread_;
  bool initialized_ = false;
  VideoRenderer* local_renderer_ = nullptr;
  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<SoundChannel>> sound_channels_;      // guarded by lock_
  std::vector<std::unique_ptr<VideoChannel>> video_channels_;      // guarded by lock_
  std::vector<std::unique_ptr<ControlChannel>> control_channels_;  // guarded by lock_
};

}  // namespace qvjingle
