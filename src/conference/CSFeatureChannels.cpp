/*
 * Obtains typed streams from a hub by two routes. In the first, a collected mask is expanded into
 * types that are requested in turn, and a single failure sends back whatever was newly requested.
 * In the second, a record of expected types is armed: the hub's request slot marks a type
 * accepted, its connected slot files the stream that follows, and the waiting thread sleeps on a
 * condition variable until both counts match. Arm, Wait and Disarm belong in that order. A
 * successful request run and the disarming of a hub both emit the mask obtained.
 */
#include "conference/CSFeatureChannels.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/Logging.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"

namespace {

constexpr uint32_t kSliceChannelTypes =
    CT_VIDEO_SLICE_0 | CT_VIDEO_SLICE_1 | CT_VIDEO_SLICE_2 | CT_VIDEO_SLICE_3;

// Runs |fn| under the hub's signal lock when it has one: the hub emits under it.
template <typename Fn>
void UnderHubSignalLock(QVStreamHub* hub, Fn fn) {
  // The mutex is recursive, so a thread that already holds it, such as one inside a hub emission,
  // can come through here without deadlocking.
  std::recursive_mutex* lock = hub->GetSignalLock();
  if (lock == nullptr) {
    fn();
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(*lock);
  fn();
}

void SleepMicros(int micros) {
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

CSFeatureChannels::CSFeatureChannels(std::function<QVStreamHub*()> hub,
                                     sigslot::signal1<uint32_t*>& collect,
                                     sigslot::signal1<uint32_t>& result,
                                     const ConferenceTimings& timings,
                                     std::function<bool()> ending)
    : m_HubSource(std::move(hub)),
      m_CollectSignal(collect),
      m_ResultSignal(result),
      m_Timings(timings),
      m_Ending(std::move(ending)) {}

// The hub's signals hold slots bound to this object, so both connections must go before the
// members do. Where the hub has a signal lock, taking it also waits out an emission under way on
// another thread.
CSFeatureChannels::~CSFeatureChannels() {
  if (m_ArmedHub == nullptr) return;
  UnderHubSignalLock(m_ArmedHub, [this] {
    m_RequestConnection.disconnect();
    m_AcceptedConnection.disconnect();
  });
}

std::vector<unsigned> CSFeatureChannels::ChannelTypesOf(uint32_t mask) {
  std::vector<unsigned> types;
  if (mask & CT_REMOTE_INPUT) types.push_back(CT_REMOTE_INPUT);
  if (mask & CT_VIDEO) {
    int slices = 0;
    // Only the highest slice bit counts and the lower ones are filled in: mask 0x203 (video, slice
    // bit 0x200, audio) gives slices = 3 and the types 0x80, 0x100, 0x200, 0x2. Video without a
    // slice bit adds no type.
    if (mask & CT_VIDEO_SLICE_3) {
      slices = 4;
    } else if (mask & CT_VIDEO_SLICE_2) {
      slices = 3;
    } else if (mask & CT_VIDEO_SLICE_1) {
      slices = 2;
    } else if (mask & CT_VIDEO_SLICE_0) {
      slices = 1;
    }
    for (int i = 0; i < slices; ++i) types.push_back(static_cast<unsigned>(CT_VIDEO_SLICE_0) << i);
  }
  if (mask & CT_AUDIO) types.push_back(CT_AUDIO);
  return types;
}

uint32_t CSFeatureChannels::CollectChannelMask(uint32_t extraMask) {
  uint32_t mask = 0;
  m_CollectSignal(&mask);
  return mask | extraMask;
}

bool CSFeatureChannels::SetupNewChannels(uint32_t extraMask) {
  LOG(LS_INFO) << "SetupNewChannels -- start!";
  const uint32_t mask = CollectChannelMask(extraMask);
  QVStreamHub* hub = m_HubSource();
  if (hub == nullptr) {
    LOG(LS_ERROR) << "SetupNewChannels: no stream hub";
    return false;
  }
  int error = 0;
  uint32_t result = 0;
  std::vector<QVStream*> requested;
  // One channel: the held stream, else a request; false on failure.
  auto obtain = [&](unsigned type) {
    // A stream the hub already holds counts as obtained but stays out of the requested list, so a
    // later failure does not give back a stream this call did not ask for.
    if (hub->GetStream(type) != nullptr) return true;
    LOG(LS_INFO) << "Request stream - type : " << type;
    int requestError = 0;
    QVStream* stream = hub->RequestConnectedStream(QVStream::kOperationModeBlocking, type, type,
                                                   1, &requestError);
    if (stream == nullptr) {
      // The error sticks: audio obtained after a failed slice does not clear it, so the whole
      // set-up still fails.
      error = -1;
      LOG(LS_ERROR) << "SetupNewChannels" << ": " << "RequestConnectedStream with error: " << error;
      return false;
    }
    requested.push_back(stream);
    return true;
  };

  SleepMicros(m_Timings.channel_request_delay_us);
  const std::vector<unsigned> types = ChannelTypesOf(mask);
  bool remoteInputFailed = false;
  if (mask & CT_REMOTE_INPUT) {
    if (obtain(CT_REMOTE_INPUT)) {
      result |= CT_REMOTE_INPUT;
    } else {
      remoteInputFailed = true;
    }
  }
  if (!remoteInputFailed) {
    if (mask & CT_VIDEO) {
      // Starts false so that video without slice types never reports CT_VIDEO. It is true after
      // the loop only if the last slice, and so each one before it, was obtained.
      bool lastObtained = false;
      for (unsigned type : types) {
        if ((type & kSliceChannelTypes) == 0) continue;
        lastObtained = obtain(type);
        if (!lastObtained) break;
        result |= type;
      }
      if (lastObtained) result |= CT_VIDEO;
    }
    SleepMicros(m_Timings.audio_request_delay_us);
    if ((mask & CT_AUDIO) && obtain(CT_AUDIO)) result |= CT_AUDIO;
  }

  if (error == -1) {
    for (QVStream* stream : requested) hub->ReturnConnectedStream(stream);
    return false;
  }
  // Reached only when nothing failed. With mask 0x103 the slices 0x80 and 0x100, video 0x1 and
  // audio 0x2 add up to 0x183, so the features see the filled-in slice as well.
  m_ResultSignal(result);
  return true;
}

bool CSFeatureChannels::WaitChannelsConnected(uint32_t extraMask) {
  const uint32_t mask = CollectChannelMask(extraMask);
  if (mask == 0) return true;
  Arm(mask);
  const bool connected = Wait(m_Timings.channel_wait_ms);
  Disarm();
  return connected;
}

void CSFeatureChannels::Arm(uint32_t mask) {
  if (m_ArmedHub != nullptr) Disarm();
  // The record is opened before the slots are connected, and the slots before the flag is set. In
  // another order an early offer would meet the previous record or no slot at all.
  PrepareExpectedChannels(mask);
  QVStreamHub* hub = m_HubSource();
  if (hub == nullptr) {
    LOG(LS_ERROR) << "Waiting for channels: no stream hub";
    return;
  }
  UnderHubSignalLock(hub, [this, hub] {
    m_RequestConnection =
        hub->SignalStreamRequest.connect(sigc::mem_fun(*this, &CSFeatureChannels::OnStreamRequest));
    m_AcceptedConnection = hub->SignalStreamConnected.connect(
        sigc::mem_fun(*this, &CSFeatureChannels::OnStreamAccepted));
  });
  m_ArmedHub = hub;
  LOG(LS_INFO) << "Waiting for channels connected!";
  m_FlagSet = hub->SetFlag();
}

bool CSFeatureChannels::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_Lock);
  bool done = false;
  if (m_ArmedHub != nullptr && m_FlagSet) {
    done = WaitCompleteLocked(lock, timeoutMs);
  } else {
    // The hub takes no channels from the peer: only what is accepted counts.
    done = m_AllChannelsAccepted;
  }
  // Closed under the same lock that decided the outcome, so no offer can slip in between the
  // decision and the closing.
  m_Open = false;
  return done && m_AllChannelsAccepted;
}

void CSFeatureChannels::Narrow(uint32_t mask) {
  // The mask is expanded as in Arm, so slices survive only if it carries both the video bit and a
  // slice bit. Narrowing 0x103 to 0x2 leaves audio alone.
  uint32_t keep = 0;
  for (unsigned type : ChannelTypesOf(mask)) keep |= type;
  std::vector<QVStream*> giveBack;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_ExpectedChannels.begin(); it != m_ExpectedChannels.end();) {
      if (it->first & keep) {
        ++it;
        continue;
      }
      // An accepted type may or may not have its stream yet. One that has is given back below; one
      // that has not is remembered in the dropped mask, so that OnStreamAccepted can recognise the
      // late stream.
      if (it->second) {
        auto connected = m_ConnectedStreams.find(it->first);
        if (connected != m_ConnectedStreams.end()) {
          giveBack.push_back(connected->second);
          m_ConnectedStreams.erase(connected);
        } else {
          m_DroppedMask |= it->first;
        }
      }
      it = m_ExpectedChannels.erase(it);
    }
    RecountLocked();
  }
  // Dropping types can complete the record without a further offer, for instance when the one
  // missing channel is narrowed away, so the waiter has to look again.
  m_Changed.notify_all();
  QVStreamHub* hub = m_ArmedHub != nullptr ? m_ArmedHub : m_HubSource();
  if (hub == nullptr) return;
  for (QVStream* stream : giveBack) hub->ReturnConnectedStream(stream);
}

uint32_t CSFeatureChannels::Disarm() {
  QVStreamHub* hub = m_ArmedHub;
  if (hub == nullptr) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Open = false;
    return 0;
  }
  hub->ClearFlag();
  UnderHubSignalLock(hub, [this] {
    m_RequestConnection.disconnect();
    m_AcceptedConnection.disconnect();
  });
  // Forgetting the hub makes a repeated Disarm return 0 without emitting the result a second time.
  m_ArmedHub = nullptr;
  m_FlagSet = false;
  std::vector<QVStream*> giveBack;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Open = false;
    giveBack.swap(m_DroppedStreams);
    m_DroppedMask = 0;
  }
  for (QVStream* stream : giveBack) hub->ReturnConnectedStream(stream);
  // Read after the block above has released m_Lock, which GetAcceptedChannels takes itself and
  // which is not recursive. The mask covers accepted types even if their streams never came, so a
  // timed-out wait reports a partial mask.
  const uint32_t accepted = GetAcceptedChannels();
  m_ResultSignal(accepted);
  return accepted;
}

void CSFeatureChannels::PrepareExpectedChannels(uint32_t mask) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_ExpectedChannels.clear();
  m_ConnectedStreams.clear();
  m_DroppedMask = 0;
  m_DroppedStreams.clear();
  for (unsigned type : ChannelTypesOf(mask)) m_ExpectedChannels[type] = false;
  RecountLocked();
  m_Open = true;
}

void CSFeatureChannels::OnStreamRequest(unsigned channelType, bool* accept,
                                        QVStream::OperationMode* mode, int kind) {
  // Other kinds leave *accept as it was; for kind 1 the answer is overwritten either way.
  if (kind != 1 || accept == nullptr) return;
  AcceptExpectedChannel(channelType, accept);
  if (*accept && mode != nullptr &&
      (channelType == CT_VIDEO || channelType == CT_AUDIO || channelType == CT_REMOTE_INPUT)) {
    *mode = QVStream::kOperationModeBlocking;
  }
}

void CSFeatureChannels::OnStreamAccepted(QVStream* stream, unsigned channelType, int kind) {
  if (kind != 1 || stream == nullptr) return;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Open) return;
    auto it = m_ExpectedChannels.find(channelType);
    if (it != m_ExpectedChannels.end()) {
      // A stream is filed only for a type accepted earlier, and only the first one, which keeps
      // the connected count from exceeding the accepted count.
      if (it->second && m_ConnectedStreams.count(channelType) == 0) {
        m_ConnectedStreams[channelType] = stream;
        changed = true;
      }
    } else if (m_DroppedMask & channelType) {
      m_DroppedMask &= ~channelType;
      m_DroppedStreams.push_back(stream);
    }
  }
  if (changed) m_Changed.notify_all();
}

bool CSFeatureChannels::AcceptExpectedChannel(unsigned channelType, bool* accept) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_ExpectedChannels.find(channelType);
  if (!m_Open || it == m_ExpectedChannels.end() || it->second) {
    if (accept != nullptr) *accept = false;
    return false;
  }
  it->second = true;
  if (accept != nullptr) *accept = true;
  LOG(LS_INFO) << "Accept stream - type : " << channelType;
  RecountLocked();
  return m_AllChannelsAccepted;
}

uint32_t CSFeatureChannels::GetAcceptedChannels() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  uint32_t mask = 0;
  for (const auto& [type, accepted] : m_ExpectedChannels) {
    if (!accepted) continue;
    mask |= type;
    if (type & kSliceChannelTypes) mask |= CT_VIDEO;
  }
  return mask;
}

bool CSFeatureChannels::WaitCompleteLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline unaffected by changes to the system time. A negative timeout
  // becomes 0, which still checks the record once.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  const auto complete = [this] { return IsCompleteLocked(); };
  for (;;) {
    if (complete()) return true;
    if (m_Ending) {
      // The end is a flag, not an event this could wait on: asked in turn.
      lock.unlock();
      // Asked without m_Lock because the callback is outside code. The record can complete in that
      // gap, hence the second check before giving up.
      const bool ending = m_Ending();
      lock.lock();
      if (ending) {
        if (complete()) return true;
        LOG(LS_WARNING) << "Wait for channel ready ends: the controller ends";
        return false;
      }
    }
    Clock::time_point until = deadline;
    // Sleeps in slices so that the ending question is repeated: a 120 ms timeout waits about 50,
    // 50 and 20 ms. Without that callback a single wait runs to the deadline.
    if (m_Ending) until = std::min(deadline, Clock::now() + std::chrono::milliseconds(kEndingPollMs));
    if (m_Changed.wait_until(lock, until, complete)) return true;
    if (Clock::now() >= deadline) {
      LOG(LS_ERROR) << "Wait for channel ready failed - time out!!!";
      return false;
    }
  }
}

// Acceptance alone is not enough: with two types expected, both accepted and one stream connected,
// the counts are 1 and 2 and the wait goes on.
bool CSFeatureChannels::IsCompleteLocked() const {
  return m_AllChannelsAccepted &&
         m_ConnectedStreams.size() == static_cast<size_t>(m_AcceptedCount);
}

// Must follow each change to the expected types or their flags, since the waiter reads these
// totals. An empty record counts as all accepted (0 == 0).
void CSFeatureChannels::RecountLocked() {
  m_AcceptedCount = 0;
  for (const auto& entry : m_ExpectedChannels) {
    if (entry.second) ++m_AcceptedCount;
  }
  m_AllChannelsAccepted = m_AcceptedCount == static_cast<int32_t>(m_ExpectedChannels.size());
}
