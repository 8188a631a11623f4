/*
 * Gives tests a hub that keeps one stream per channel type in a map, records what the code under
 * test asks of it, and lets the test script the answers. Streams enter the map through Adopt,
 * AddStream, RequestConnectedStream or Offer, and leave it through ReturnConnectedStream or
 * RemoveStream. The last two ways in share ListNewPairLocked. One recursive mutex guards the map,
 * the records and the hold state; a hold started by HoldOn lasts until Continue, CloseAllStreams
 * or ReturnConnectedStream ends it.
 */
#include "support/kit/MapStreamHub.h"

#include <thread>

#include "domain/ChannelType.h"
#include "domain/QVLiveDomain.h"
#include "support/kit/SocketStream.h"

namespace qvtest {

MapStreamHub::MapStreamHub(QVLiveDomain* owner_domain)
    : QVStreamHub(owner_domain), owner_domain_(owner_domain) {}

// Drops the hub's own reference on the streams it owns; those listed by AddStream are left alone,
// since the hub took no reference on them.
MapStreamHub::~MapStreamHub() {
  for (auto& [type, entry] : streams_) {
    if (entry.owned) entry.stream->Release();
  }
}

QVStream* MapStreamHub::Adopt(unsigned channelType, std::unique_ptr<QVStream> stream) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!stream || streams_.count(channelType)) return nullptr;
  QVStream* raw = stream.release();
  raw->AddRef();
  streams_[channelType] = Entry{raw, true};
  return raw;
}

unsigned MapStreamHub::ChannelMask() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unsigned mask = 0;
  for (const auto& entry : streams_) mask |= entry.first;
  return mask;
}

int MapStreamHub::ReleaseCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return release_count_;
}

int MapStreamHub::ReturnCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return return_count_;
}

bool MapStreamHub::IsHolding() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return holding_;
}

void MapStreamHub::SetPeerAddress(const talk_base::SocketAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  peer_address_ = address;
}

talk_base::SocketAddress MapStreamHub::GetPeerAddress() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return peer_address_;
}

void MapStreamHub::Release() {
  {
    // This scope ends before the hand-over, because a guard still alive then would unlock a mutex
    // that went away with the hub.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++release_count_;
  }
  // The owner may delete the hub: nothing of it is touched afterwards.
  if (owner_domain_) owner_domain_->ReleaseStreamHub(this);
}

QVStream* MapStreamHub::GetStream(unsigned channelType) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = streams_.find(channelType);
  return it == streams_.end() ? nullptr : it->second.stream;
}

void MapStreamHub::ReturnConnectedStream(QVStream* stream) {
  QVStream* doomed = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++return_count_;
    // The hold ends while the stream is still listed, so the stream being returned is resumed
    // along with the others; after the erase it would stay held.
    ContinueLocked();
    unsigned returnedType = 0;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->second.stream != stream) continue;
      returnedType = it->first;
      if (it->second.owned) doomed = stream;
      streams_.erase(it);
      break;
    }
    returned_types_.push_back(returnedType);
  }
  // Runs with mutex_ free, as dropping the last reference can destroy the stream.
  if (doomed != nullptr) doomed->Release();
}

void MapStreamHub::FailRequest(unsigned channelType, int error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failures_[channelType] = error;
}

std::vector<MapStreamHub::Request> MapStreamHub::Requests() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return requests_;
}

std::vector<unsigned> MapStreamHub::ReturnedTypes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return returned_types_;
}

void MapStreamHub::SetFlagAnswer(bool answer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  flag_answer_ = answer;
}

bool MapStreamHub::IsFlagSet() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return flag_set_;
}

// The flag follows the answer, so a call answered with false also clears a flag that was set
// before.
bool MapStreamHub::SetFlag() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  flag_set_ = flag_answer_;
  return flag_answer_;
}

bool MapStreamHub::ClearFlag() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  flag_set_ = false;
  return true;
}

// The caller holds mutex_. The type is checked before the pair is made, so a taken type costs no
// sockets.
QVStream* MapStreamHub::ListNewPairLocked(unsigned channelType) {
  if (streams_.count(channelType)) return nullptr;
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  if (!pair.first || !pair.second) return nullptr;
  QVStream* raw = pair.first.release();
  raw->AddRef();
  streams_[channelType] = Entry{raw, true};
  // The far end stays open here even after the stream is returned; if it were destroyed, its
  // descriptor would close and reads on the listed stream would meet the end of stream.
  peer_ends_.push_back(std::move(pair.second));
  return raw;
}

QVStream* MapStreamHub::RequestConnectedStream(QVStream::OperationMode mode, unsigned channelType,
                                               unsigned peerChannelType, int requestKind,
                                               int* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Recorded before the failure check, so refused requests show up in Requests too.
  requests_.push_back(Request{mode, channelType, peerChannelType, requestKind});
  auto failure = failures_.find(channelType);
  if (failure != failures_.end()) {
    if (error) *error = failure->second;
    return nullptr;
  }
  QVStream* stream = ListNewPairLocked(channelType);
  if (stream == nullptr && error) *error = -1;
  return stream;
}

// Blocks until the acceptor thread is done, handlers included. The caller must not hold
// signal_lock_, since the acceptor needs it and the join would not end.
bool MapStreamHub::Offer(unsigned channelType, int kind) {
  bool listed = false;
  std::thread acceptor([&] {
    std::lock_guard<std::recursive_mutex> signals(signal_lock_);
    bool accept = false;
    QVStream::OperationMode mode = QVStream::kOperationModeEvent;
    SignalStreamRequest(channelType, &accept, &mode, kind);
    if (!accept) return;
    QVStream* stream = nullptr;
    {
      // mutex_ is held only for the listing, so handlers of SignalStreamConnected run without it
      // and other threads can still call the hub.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      offered_modes_[channelType] = mode;
      stream = ListNewPairLocked(channelType);
    }
    if (stream == nullptr) return;
    listed = true;
    SignalStreamConnected(stream, channelType, kind);
  });
  acceptor.join();
  return listed;
}

QVStream::OperationMode MapStreamHub::OfferedMode(unsigned channelType) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = offered_modes_.find(channelType);
  return it == offered_modes_.end() ? QVStream::kOperationModeEvent : it->second;
}

void MapStreamHub::CloseAllStreams() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ContinueLocked();
  for (auto& entry : streams_) entry.second.stream->Close();
}

bool MapStreamHub::HoldOn(unsigned keptMask) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (holding_) return false;
  holding_ = true;
  held_mask_ = 0;
  // As the LAN hub: keeping the message transporter keeps the command and data
  // channels live too.
  unsigned kept = keptMask;
  if (kept & CT_MESSAGE_TRANSPORTER) {
    kept |= CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_DATA_RECEIVE | CT_DATA_SEND;
  }
  for (auto& [type, entry] : streams_) {
    // A type is spared when it shares a bit with the kept mask: with types 1, 2 and 4 listed and
    // kept 2, streams 1 and 4 are held and held_mask_ becomes 5.
    if (type & kept) continue;
    // Only streams that agreed to hold enter the mask, so ContinueLocked does not resume one that
    // refused.
    if (entry.stream->HoldOn()) held_mask_ |= type;
  }
  return true;
}

void MapStreamHub::Continue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ContinueLocked();
}

void MapStreamHub::ContinueLocked() {
  if (!holding_) return;
  for (auto& [type, entry] : streams_) {
    if (type & held_mask_) entry.stream->Continue();
  }
  holding_ = false;
  held_mask_ = 0;
}

bool MapStreamHub::AddStream(unsigned channelType, QVStream* stream) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!stream || streams_.count(channelType)) return false;
  streams_[channelType] = Entry{stream, false};
  return true;
}

bool MapStreamHub::RemoveStream(unsigned channelType, QVStream* stream) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = streams_.find(channelType);
  // Both the type and the pointer must match, so a late removal cannot drop a newer stream listed
  // under the same type.
  if (it == streams_.end() || it->second.stream != stream) return false;
  streams_.erase(it);
  return true;
}

}  // namespace qvtest
