/*
 * Makes the channels of a session, finds them again by key and tears them down in a fixed order.
 * File puts each new channel into made_, which stands for the references the hub holds, and into
 * channels_, where a later channel of the same key takes the place of an earlier one. GetStream
 * turns a stream type into a key and wraps the channel found there in an adapter, which the hub
 * keeps until its own destructor. DestroyChannel undoes File and wakes WaitUntilEmpty. The factory
 * at the end builds hubs of role 0 for whoever asks by the facility name.
 */
#include "jingle/QVJingleStreamHub.h"

#include <algorithm>
#include <chrono>

#include "base/Logging.h"
#include "core/FacilityRegistry.h"
#include "jingle/JingleStreamHubFactory.h"
#include "jingle/OrtpRuntime.h"
#include "jingle/QVJingleDataChannel.h"
#include "jingle/QVJingleDomain.h"
#include "jingle/QVJingleMultiChannel.h"
#include "jingle/QVJingleRVideoChannel.h"
#include "jingle/QVJingleSoundChannel.h"
#include "jingle/QVJingleVideoChannel.h"
#include "jingle/QVStreamAdapters.h"

namespace qvjingle {
namespace {

constexpr int32_t kControlTag = 100;
constexpr int32_t kOtherDataTag = 1;

// The channel key that serves a stream type; -1: none.
int32_t HubKeyForType(unsigned channel_type) {
  // Whole values are matched, so a mask such as 0x6 gets -1 and has to be split into bits first,
  // as ServedTypes does. No type leads to kKeyData: that channel is found through GetChannel only.
  switch (channel_type) {
    case 0x2:
      return QVJingleStreamHub::kKeySound;
    case 0x4:
    case 0x800:
    case 0x1000:
      return QVJingleStreamHub::kKeyControl;
    case 0x80:
      return QVJingleStreamHub::kKeyVideo;
    default:
      return -1;
  }
}

}  // namespace

QVJingleStreamHub::QVJingleStreamHub(void* owner, uint8_t role, const QVJingleDomainOptions& options)
    : QVStreamHub(owner), options_(options), role_(role) {}

QVJingleStreamHub::~QVJingleStreamHub() {
  std::vector<QVJingleBaseChannel*> left;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A copy, because DestroyChannel erases from made_ while the loop below runs. The lock is let
    // go before that loop, as DestroyChannel must call DetachOwner without it.
    left = made_;
  }
  for (QVJingleBaseChannel* channel : left) DestroyChannel(channel);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (QVStreamAdapter_QVJingleChannel* adapter : adapters_) adapter->Release();
  adapters_.clear();
}

void QVJingleStreamHub::Release() {
  if (m_Owner) static_cast<QVLiveDomain*>(m_Owner)->ReleaseStreamHub(this);
}

unsigned QVJingleStreamHub::ServedTypes(unsigned mask) {
  unsigned served = 0;
  // The shift finally pushes the bit out of the unsigned, which ends the loop at 0. A mask of 0x7
  // gives 0x6: 0x1 has no key, 0x2 is sound and 0x4 is control.
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if ((mask & bit) != 0 && HubKeyForType(bit) >= 0) served |= bit;
  }
  return served;
}

void QVJingleStreamHub::RemoveRef() {
  if (--ref_count_ == 0) delete this;
}

QVStream* QVJingleStreamHub::GetStream(unsigned channelType) {
  const int32_t key = HubKeyForType(channelType);
  if (key < 0) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = channels_.find(key);
  if (it == channels_.end()) return nullptr;
  auto* adapter = new QVStreamAdapter_QVJingleChannel(it->second);
  // This is the reference the hub's destructor releases; the caller gets none of its own.
  adapter->AddRef();
  adapters_.push_back(adapter);
  return adapter;
}

void QVJingleStreamHub::File(int32_t key, QVJingleBaseChannel* channel) {
  channel->AddRef();
  // Enabled before it is filed, so a GetStream on another thread cannot find a channel that is
  // still disabled.
  channel->SetEnabled(true);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  made_.push_back(channel);
  channels_[key] = channel;
}

SoundMediaChannel* QVJingleStreamHub::CreateSoundChannel() {
  QVJingleSoundChannel* channel = QVJingleSoundChannel::Create(kHubRoleSends[role() ? 1 : 0], options());
  if (channel) File(kKeySound, channel);
  return channel;
}

VideoMediaChannel* QVJingleStreamHub::CreateVideoChannel(SoundMediaChannel* /*sound_channel*/) {
  QVJingleVideoChannel* channel = QVJingleVideoChannel::Create(kHubRoleSends[role() ? 1 : 0], this, options());
  if (channel) File(kKeyVideo, channel);
  return channel;
}

ControlMediaChannel* QVJingleStreamHub::CreateDataChannel(const std::string& channel_name) {
  if (channel_name == "control") {
    auto* channel = new QVJingleDataChannel(channel_name, kControlTag, this, options());
    File(kKeyControl, channel);
    return channel;
  }
  if (channel_name == "rvideo") {
    auto* channel = new QVJingleRVideoChannel(channel_name, kOtherDataTag, this, role(), options());
    File(kKeyVideo, channel);
    return channel;
  }
  if (channel_name == "data") {
    auto* channel = new QVJingleMultiChannel(channel_name, kOtherDataTag, this, options());
    File(kKeyData, channel);
    return channel;
  }
  return nullptr;
}

void QVJingleStreamHub::DestroyChannel(QVJingleBaseChannel* channel) {
  // Before the hub's lock: a close message of the channel may be calling in here
  // with the channel's owner lock held.
  channel->DetachOwner(static_cast<MediaEngine*>(this));
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    LOG(LS_INFO) << " QVJingleStreamHub try DestroyChannel  " << static_cast<const void*>(channel);
    auto made = std::find(made_.begin(), made_.end(), channel);
    // A channel already destroyed stops here, so the hub's reference is dropped once. The pointer
    // must still be valid even then, since DetachOwner has used it.
    if (made == made_.end()) return;
    made_.erase(made);
    int32_t key = -1;
    // Searched by channel, not by key: if a newer channel took the key, its entry must stay, and
    // the key logged is -1.
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->second == channel) {
        key = it->first;
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
    LOG(LS_INFO) << " QVJingleStreamHub DestroyChannel  " << key;
    // Readers and writers return at once; the adapters answer as closed.
    channel->SetEnabled(false);
    channel->Close();
    for (QVStreamAdapter_QVJingleChannel* adapter : adapters_) {
      if (adapter->channel() == channel) adapter->MarkClosed();
    }
    LOG(LS_INFO) << "QVJingleStreamHub deleted channel  " << key;
    // Slots run with lock_ held; as it is recursive, they may call back into the hub on this
    // thread.
    channel->SignalDestroyed();
  }
  emptied_.notify_all();
  // The last holder (an adapter, a control channel) deletes it.
  channel->Release();
}

void QVJingleStreamHub::SetOptions(const QVJingleDomainOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  options_ = options;
}

QVJingleDomainOptions QVJingleStreamHub::options() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return options_;
}

bool QVJingleStreamHub::SetRole(uint8_t role) {
  role_.store(role);
  if (role == 0) {
    OrtpRuntime::StartScheduler();
  } else {
    OrtpRuntime::Init();
  }
  return true;
}

QVJingleBaseChannel* QVJingleStreamHub::GetChannel(int32_t key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = channels_.find(key);
  if (it == channels_.end()) return nullptr;
  // Taken under the lock; otherwise a DestroyChannel on another thread could drop the last
  // reference between the lookup and this line.
  it->second->AddRef();
  return it->second;
}

size_t QVJingleStreamHub::channel_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return made_.size();
}

bool QVJingleStreamHub::WaitUntilEmpty(int timeout_ms) {
  std::unique_lock<std::recursive_mutex> lock(lock_);
  // An empty hub returns true at once, even with a time-out of 0. The wait gives up one level of
  // the recursive lock, so the caller must not hold lock_ already.
  if (emptied_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return made_.empty(); })) return true;
  LOG(LS_WARNING) << "WaitUntilEmpty: " << made_.size() << " channels left after " << timeout_ms << " ms";
  return false;
}

JingleStreamHubFactory::JingleStreamHubFactory() { DefaultFacilityRegistry()->RegisterFactory(kFacilityName, this); }

JingleStreamHubFactory::~JingleStreamHubFactory() { DefaultFacilityRegistry()->UnregisterFactory(kFacilityName); }

void* JingleStreamHubFactory::Create(const std::string& name) {
  if (name != kFacilityName) return nullptr;
  QVJingleDomain* domain = QVJingleDomain::Current();
  // Cast to QVLiveDomain first, because Release casts the void pointer back to exactly that type.
  auto* hub = new QVJingleStreamHub(static_cast<QVLiveDomain*>(domain), 0,
                                    domain ? domain->options() : QVJingleDomainOptions());
  return static_cast<void*>(hub);
}

// Registered while the program runs.
static JingleStreamHubFactory g_jingle_stream_hub_factory;

}  // namespace qvjingle
