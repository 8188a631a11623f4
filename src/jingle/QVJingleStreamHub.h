// The stream hub of one Jingle media session, and the media engine through which
// the channel manager makes that session's channels: it files each channel under a
// key (0 control, 1 video or remote video, 2 sound, 3 data) and hands out stream
// adapters over them by channel type.
//
// References: the hub holds one on every channel it made (also one filed under a
// key another channel took later: the hub destroys every channel it made), each
// adapter holds one on its channel, and GetChannel hands one to its caller. A
// channel's DestroyChannel disables and closes it (its readers and writers return
// at once), closes its adapters, raises SignalDestroyed and drops the hub's
// reference; the last holder deletes it.
//
// Role: 0 for the hub of a session this side starts, whose sound and video relays
// receive; 1 for one it accepts, whose relays send (kHubRoleSends).
//
// Threading: channels are made on the worker and destroyed there, or on the
// signalling thread when the peer closed one (its close message); GetStream,
// GetChannel, the adapters and the reference count from any thread. WaitUntilEmpty
// blocks: never call it on the thread that destroys the channels.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Sigslot.h"
#include "domain/QVStreamHub.h"
#include "jingle/MediaEngine.h"
#include "jingle/QVJingleDomainOptions.h"

namespace qvjingle {

class QVJingleBaseChannel;
class QVStreamAdapter_QVJingleChannel;

// Whether the relays of a hub of |role| send (role 1) or receive (role 0).
inline constexpr bool kHubRoleSends[2] = {false, true};

class QVJingleStreamHub : public QVStreamHub, public sigslot::has_slots<>, public MediaEngine {
 public:
  enum Key : int32_t { kKeyControl = 0, kKeyVideo = 1, kKeySound = 2, kKeyData = 3 };
  static constexpr int32_t kCapabilities = 63;

  // |owner|: the Jingle domain (a QVLiveDomain) the hub is released to, or null.
  QVJingleStreamHub(void* owner, uint8_t role, const QVJingleDomainOptions& options);
  // Destroys the channels still made, drops the adapters.
  ~QVJingleStreamHub() override;

  // QVStreamHub.
  // Hands the hub back to its owner's ReleaseStreamHub.
  void Release() override;
  // A new adapter (the hub keeps it) over the channel of |channelType|'s key, or
  // null (unserved type, no such channel).
  QVStream* GetStream(unsigned channelType) override;
  void ReturnConnectedStream(QVStream* stream) override {}

  int GetRefCount() const { return ref_count_.load(); }
  int AddRef() { return ++ref_count_; }
  // Deletes the hub when the count reaches 0.
  void RemoveRef();

  // MediaEngine.
  bool Init() override { return true; }
  void Terminate() override {}
  SoundMediaChannel* CreateSoundChannel() override;
  void DestroyChannel(QVJingleBaseChannel* channel) override;
  VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* sound_channel) override;
  ControlMediaChannel* CreateDataChannel(const std::string& channel_name) override;
  bool SetLocalRenderer(VideoRenderer* renderer) override { return true; }

  // The options of the channels made from now on (the factory's hub has the current
  // domain's; the media session gives its own before any channel exists).
  void SetOptions(const QVJingleDomainOptions& options);
  QVJingleDomainOptions options() const;
  // Stores the role; starts oRTP (its scheduler for role 0) once per process.
  bool SetRole(uint8_t role);
  uint8_t role() const { return role_.load(); }
  int32_t GetCapabilities() const { return kCapabilities; }

  // The channel filed under |key| with a reference for the caller (Release it), or
  // null.
  QVJingleBaseChannel* GetChannel(int32_t key);
  size_t channel_count() const;
  // True when every channel the hub made is destroyed within |timeout_ms|; logged
  // at the bound.
  bool WaitUntilEmpty(int timeout_ms);

 private:
  // Keeps |channel| (one reference) and files it under |key|.
  void File(int32_t key, QVJingleBaseChannel* channel);

  QVJingleDomainOptions options_;  // guarded by lock_
  std::atomic<uint8_t> role_;
  std::atomic<int> ref_count_{0};
  mutable std::recursive_mutex lock_;
  std::condition_variable_any emptied_;
  std::map<int32_t, QVJingleBaseChannel*> channels_;         // guarded by lock_
  std::vector<QVJingleBaseChannel*> made_;                   // guarded by lock_
  std::vector<QVStreamAdapter_QVJingleChannel*> adapters_;  // guarded by lock_
};

}  // namespace qvjingle
