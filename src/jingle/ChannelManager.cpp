/*
 * Creates and deletes session channels by moving each request from the calling thread to the
 * worker. A public call passes a channel pointer, or a parameter struct on its own stack, to
 * SendToWorker, which blocks while OnMessage casts the pointer back by message id and runs the
 * matching worker step. Creation steps write the new channel into that struct, so the caller reads
 * it once the send returns. The three lists own the channels, and the lock covers them because the
 * counts may be read from another thread. Creation and destruction do nothing until Init has
 * succeeded.
 */
#include "jingle/ChannelManager.h"

#include <algorithm>

#include "base/Logging.h"
#include "base/MessageData.h"
#include "base/ThreadManager.h"
#include "jingle/BaseSession.h"
#include "jingle/ControlChannel.h"
#include "jingle/ControlMediaChannel.h"
#include "jingle/SoundChannel.h"
#include "jingle/VideoChannel.h"

namespace qvjingle {
namespace {

// Makes |thread| the calling OS thread's current thread for the scope.
class ChannelManagerCurrentThread {
 public:
  explicit ChannelManagerCurrentThread(talk_base::Thread* thread)
      : previous_(talk_base::ThreadManager::CurrentThread()) {
    talk_base::ThreadManager::SetCurrent(thread);
  }
  // Restoring the saved thread in the destructor covers early exits and exceptions too, and lets
  // nested scopes unwind in order.
  ~ChannelManagerCurrentThread() { talk_base::ThreadManager::SetCurrent(previous_); }

 private:
  talk_base::Thread* const previous_;
};

// The payload of a blocking send: it points at the caller's parameters, which
// outlive the send (the queue deletes only this wrapper).
struct ParamsRef : talk_base::MessageData {
  explicit ParamsRef(void* p) : params(p) {}
  void* params;
};

// Takes the channel out of the list before deleting it, so code run by its destructor no longer
// finds it there. The argument is only compared by address, so a pointer the list does not hold is
// never dereferenced and gives false.
template <class T>
bool RemoveAndDelete(std::vector<std::unique_ptr<T>>* list, T* channel) {
  auto it = std::find_if(list->begin(), list->end(), [channel](const std::unique_ptr<T>& c) { return c.get() == channel; });
  if (it == list->end()) return false;
  std::unique_ptr<T> doomed = std::move(*it);
  list->erase(it);
  doomed.reset();
  return true;
}

}  // namespace

// Carries a creation request to the worker and its result back. The last three fields are outputs:
// they start null, so a send that fails or an engine that makes no media channel leaves the caller
// with null.
struct ChannelManager::CreationParams {
  BaseSession* session = nullptr;
  std::string content_name;
  bool rtcp = false;
  SoundChannel* sound_channel_in = nullptr;
  MediaEngine* engine = nullptr;
  SoundChannel* sound_channel = nullptr;
  VideoChannel* video_channel = nullptr;
  ControlChannel* control_channel = nullptr;
};

namespace {

struct RendererParams {
  VideoRenderer* renderer = nullptr;
  bool result = false;
};

}  // namespace

ChannelManager::ChannelManager(MediaEngine* default_engine, bool owns_engine, JingleWorkerThread* worker_thread)
    : default_engine_(default_engine), owns_engine_(owns_engine), worker_thread_(worker_thread) {}

// The order matters: the channels were built on the engine, so they go first, then messages still
// addressed to this handler are dropped, and only then may the engine be deleted.
ChannelManager::~ChannelManager() {
  if (initialized_) Terminate();
  if (worker_thread_) worker_thread_->Clear(this);
  if (owns_engine_) delete default_engine_;
}

bool ChannelManager::Init() {
  if (initialized_) return false;
  // The checks stop at the first failure, so the engine's Init is not run when there is no running
  // worker to carry later requests.
  if (!worker_thread_ || !worker_thread_->running() || !default_engine_ || !default_engine_->Init()) return false;
  initialized_ = true;
  // With initialized_ already true, SetLocalRenderer now asks the engine instead of just storing
  // the pointer. The field is cleared first so that it holds the renderer again only if the engine
  // accepts it; a refusal leaves it null and Init still returns true.
  if (local_renderer_) {
    VideoRenderer* renderer = local_renderer_;
    local_renderer_ = nullptr;
    SetLocalRenderer(renderer);
  }
  return initialized_;
}

void ChannelManager::Terminate() {
  if (!initialized_) return;
  // Channels must be gone before the engine they use is terminated, which the blocking send
  // ensures. When the send fails, the engine is terminated all the same and the lists keep their
  // entries.
  if (!SendToWorker(MSG_TERMINATE, nullptr)) {
    LOG(LS_ERROR) << "ChannelManager::Terminate: the worker does not run; channels left alive";
  }
  default_engine_->Terminate();
  initialized_ = false;
}

// False means that the step did not run, for instance because there is no worker, so output fields
// keep their initial values. The pointer may refer to the caller's stack only because the send
// blocks until the worker is done with it.
bool ChannelManager::SendToWorker(uint32_t id, void* params) {
  if (!worker_thread_) return false;
  return worker_thread_->Send(this, id, new ParamsRef(params));
}

SoundChannel* ChannelManager::CreateSoundChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                                 MediaEngine* engine) {
  if (!initialized_) return nullptr;
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  params.engine = engine;
  SendToWorker(MSG_CREATESOUNDCHANNEL, &params);
  return params.sound_channel;
}

// The worker reads the media channel out of |sound_channel|, so a non-null one must still be alive
// during this call.
VideoChannel* ChannelManager::CreateVideoChannel(BaseSession* session, const std::string& content_name, bool rtcp,
                                                 SoundChannel* sound_channel, MediaEngine* engine) {
  if (!initialized_) return nullptr;
  CreationParams params;
  params.session = session;
  params.content_name = content_name;
  params.rtcp = rtcp;
  params.sound_channel_in = sound_channel;
  params.engine = engine;
  SendToWorker(MSG_CREATEVIDEOCHANNEL, &params);
  return params.video_channel;
}

ControlChannel* ChannelManager::CreateControlChannel(BaseSession* session, const std::string& channel_name,
                                                     MediaEngine* engine) {
  if (!initialized_) return nullptr;
  CreationParams params;
  params.session = session;
  params.content_name = channel_name;
  params.engine = engine;
  SendToWorker(MSG_CREATECONTROLCHANNEL, &params);
  return params.control_channel;
}

// The channel pointer itself is the message payload here, with no struct around it, as in the
// other two destroy calls.
void ChannelManager::DestroySoundChannel(SoundChannel* channel) {
  if (initialized_ && channel) SendToWorker(MSG_DESTROYSOUNDCHANNEL, channel);
}

void ChannelManager::DestroyVideoChannel(VideoChannel* channel) {
  if (initialized_ && channel) SendToWorker(MSG_DESTROYVIDEOCHANNEL, channel);
}

void ChannelManager::DestroyControlChannel(ControlChannel* channel) {
  if (initialized_ && channel) SendToWorker(MSG_DESTROYCONTROLCHANNEL, channel);
}

// Before Init the pointer is stored without asking the engine. Afterwards both a failed send and a
// refusal by the engine return false and leave the previously stored renderer in place.
bool ChannelManager::SetLocalRenderer(VideoRenderer* renderer) {
  if (initialized_) {
    RendererParams params;
    params.renderer = renderer;
    if (!SendToWorker(MSG_SETLOCALRENDERER, &params) || !params.result) return false;
  }
  local_renderer_ = renderer;
  return true;
}

size_t ChannelManager::sound_channel_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return sound_channels_.size();
}

size_t ChannelManager::video_channel_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return video_channels_.size();
}

size_t ChannelManager::control_channel_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return control_channels_.size();
}

void ChannelManager::OnMessage(talk_base::Message* msg) {
  // The void pointer has lost its type, and the message id alone decides the cast: CreationParams
  // for a create, the channel for a destroy, RendererParams for the renderer, null for
  // MSG_TERMINATE. A sender and its case here must therefore change together.
  void* params = static_cast<ParamsRef*>(msg->pdata)->params;
  switch (msg->message_id) {
    case MSG_TERMINATE:
      DestroyAll_w();
      break;
    case MSG_CREATESOUNDCHANNEL:
      CreateSoundChannel_w(static_cast<CreationParams*>(params));
      break;
    case MSG_DESTROYSOUNDCHANNEL:
      DestroySoundChannel_w(static_cast<SoundChannel*>(params));
      break;
    case MSG_CREATEVIDEOCHANNEL:
      CreateVideoChannel_w(static_cast<CreationParams*>(params));
      break;
    case MSG_DESTROYVIDEOCHANNEL:
      DestroyVideoChannel_w(static_cast<VideoChannel*>(params));
      break;
    case MSG_SETLOCALRENDERER: {
      auto* renderer = static_cast<RendererParams*>(params);
      renderer->result = default_engine_->SetLocalRenderer(renderer->renderer);
      break;
    }
    case MSG_CREATECONTROLCHANNEL:
      CreateControlChannel_w(static_cast<CreationParams*>(params));
      break;
    case MSG_DESTROYCONTROLCHANNEL:
      DestroyControlChannel_w(static_cast<ControlChannel*>(params));
      break;
    default:
      break;
  }
}

void ChannelManager::CreateSoundChannel_w(CreationParams* params) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  MediaEngine* engine = params->engine ? params->engine : default_engine_;
  SoundMediaChannel* media_channel = engine->CreateSoundChannel();
  if (!media_channel) return;
  // The send may run inline on its caller, so the worker is made the current thread explicitly
  // while the SoundChannel is constructed.
  ChannelManagerCurrentThread current(worker_thread_);
  sound_channels_.push_back(std::make_unique<SoundChannel>(worker_thread_, engine, media_channel, params->session,
                                                           params->content_name, params->rtcp));
  params->sound_channel = sound_channels_.back().get();
}

void ChannelManager::CreateVideoChannel_w(CreationParams* params) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  MediaEngine* engine = params->engine ? params->engine : default_engine_;
  // The engine gets the media channel of the sound channel, or null for video without sound, while
  // the VideoChannel below gets the sound channel itself.
  VideoMediaChannel* media_channel =
      engine->CreateVideoChannel(params->sound_channel_in ? params->sound_channel_in->media_channel() : nullptr);
  if (!media_channel) return;
  video_channels_.push_back(std::make_unique<VideoChannel>(worker_thread_, engine, media_channel, params->session,
                                                           params->content_name, params->rtcp,
                                                           params->sound_channel_in));
  params->video_channel = video_channels_.back().get();
}

void ChannelManager::CreateControlChannel_w(CreationParams* params) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  MediaEngine* engine = params->engine ? params->engine : default_engine_;
  ControlMediaChannel* data_channel = engine->CreateDataChannel(params->content_name);
  if (!data_channel) return;
  // A control channel is bound to the session's signalling thread although it is built on the
  // worker. That thread is made current during construction, so code asking for the current thread
  // there gets the signalling one; without a session it is null.
  talk_base::Thread* signaling = params->session ? params->session->signaling_thread() : nullptr;
  ChannelManagerCurrentThread current(signaling);
  control_channels_.push_back(
      std::make_unique<ControlChannel>(signaling, data_channel, params->session, params->content_name, engine));
  params->control_channel = control_channels_.back().get();
}

void ChannelManager::DestroySoundChannel_w(SoundChannel* channel) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  RemoveAndDelete(&sound_channels_, channel);
}

void ChannelManager::DestroyVideoChannel_w(VideoChannel* channel) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  RemoveAndDelete(&video_channels_, channel);
}

// Membership is checked before the channel is touched, since GetMediaChannel on a pointer already
// deleted would read freed memory. Synchronize has to come before the removal, while the data
// channel can still be reached through its owner.
void ChannelManager::DestroyControlChannel_w(ControlChannel* channel) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = std::find_if(control_channels_.begin(), control_channels_.end(),
                         [channel](const std::unique_ptr<ControlChannel>& c) { return c.get() == channel; });
  if (it == control_channels_.end()) return;
  // No data-channel call may still run in another thread when it goes.
  if (ControlMediaChannel* data_channel = channel->GetMediaChannel()) data_channel->Synchronize();
  RemoveAndDelete(&control_channels_, channel);
}

// Video channels go before sound channels because a video channel may have been built with a
// pointer to one. Each destroy step takes lock_ again while it is held here, which works only
// because the mutex is recursive. Every pass removes the last entry, so the loops end.
void ChannelManager::DestroyAll_w() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  while (!video_channels_.empty()) DestroyVideoChannel_w(video_channels_.back().get());
  while (!sound_channels_.empty()) DestroySoundChannel_w(sound_channels_.back().get());
  while (!control_channels_.empty()) DestroyControlChannel_w(control_channels_.back().get());
}

}  // namespace qvjingle
