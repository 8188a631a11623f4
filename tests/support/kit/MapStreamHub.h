// A stream hub over a plain map from channel type to stream, for tests of code that
// takes its streams from a hub (services, features, controllers).
//
// Streams come in two ways: Adopt (the hub owns the stream: it holds a reference of
// its own while the stream is listed and releases it when the stream is returned or
// the hub dies, so the stream goes then unless a holder still has a reference) and
// AddStream (the hub only lists it). One stream per channel type.
//
// Release: with an owning domain the hub hands itself to the domain's
// ReleaseStreamHub (which normally deletes it); without one it only counts, like a
// proxy hub. Either way the count is kept, readable until the hub is deleted.
//
// Channels: RequestConnectedStream lists one end of a new socket pair under the
// type (the hub owns it, the other end stays with the hub) unless a failure was set
// for the type; every request is recorded. Offer plays the peer opening a channel.
//
// Threading: every call is safe from any thread. The hub signals are public: a test
// emits them itself, on the thread it chooses; Offer emits them on a thread of its
// own under the signal lock (GetSignalLock), as a hub's accepting thread would.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/QVStreamHub.h"

class QVLiveDomain;

namespace qvtest {

class MapStreamHub : public QVStreamHub {
 public:
  explicit MapStreamHub(QVLiveDomain* owner_domain = nullptr);
  ~MapStreamHub() override;

  // Lists |stream| under |channelType| and takes ownership (one reference); returns
  // it. A type that is taken keeps its stream, and |stream| is deleted (null is
  // returned).
  QVStream* Adopt(unsigned channelType, std::unique_ptr<QVStream> stream);
  // The channel types listed, as a mask.
  unsigned ChannelMask() const;
  int ReleaseCount() const;
  int ReturnCount() const;
  bool IsHolding() const;
  // What GetPeerAddress answers; none (nil) until set.
  void SetPeerAddress(const talk_base::SocketAddress& address);

  struct Request {
    QVStream::OperationMode mode;
    unsigned channelType;
    unsigned peerChannelType;
    int requestKind;
  };
  // RequestConnectedStream for |channelType| fails with |error| from now on.
  void FailRequest(unsigned channelType, int error = 61);
  std::vector<Request> Requests() const;
  // The channel types of the listed streams given back, in order (0 for a stream
  // that was not listed).
  std::vector<unsigned> ReturnedTypes() const;
  // What SetFlag answers (true unless set); whether the flag is set now.
  void SetFlagAnswer(bool answer);
  bool IsFlagSet() const;
  // The peer offers a channel of |channelType|: on a thread of its own, under the
  // signal lock, SignalStreamRequest (preset: refuse, mode 1); when accepted the
  // type gets a new socket-pair stream (unless it has one) and
  // SignalStreamConnected is emitted. True when the offer was accepted and listed.
  // The mode the listeners chose is kept (OfferedMode).
  bool Offer(unsigned channelType, int kind = 1);
  QVStream::OperationMode OfferedMode(unsigned channelType) const;

  // QVStreamHub
  void Release() override;
  QVStream* RequestConnectedStream(QVStream::OperationMode mode, unsigned channelType,
                                   unsigned peerChannelType, int requestKind,
                                   int* error) override;
  bool SetFlag() override;
  bool ClearFlag() override;
  std::recursive_mutex* GetSignalLock() override { return &signal_lock_; }
  QVStream* GetStream(unsigned channelType) override;
  // Ends a hold; a listed stream is forgotten, and the hub's reference released
  // when the hub owns it.
  void ReturnConnectedStream(QVStream* stream) override;
  // Ends a hold and closes every listed stream (they stay listed).
  void CloseAllStreams() override;
  // Holds (QVStream::HoldOn) every stream whose type is not in |keptMask| (with
  // the message transporter, 0x4000, the command and data channels are kept); false
  // while a hold runs.
  bool HoldOn(unsigned keptMask) override;
  void Continue() override;
  // Lists a stream without owning it; false when the type is taken or null.
  bool AddStream(unsigned channelType, QVStream* stream) override;
  // Forgets exactly that pair without deleting the stream; false when not listed.
  bool RemoveStream(unsigned channelType, QVStream* stream) override;
  talk_base::SocketAddress GetPeerAddress() const override;

 private:
  struct Entry {
    QVStream* stream;
    bool owned;
  };
  void ContinueLocked();

  // A new socket-pair stream listed under |channelType| (its peer end kept); null
  // when the type is taken.
  QVStream* ListNewPairLocked(unsigned channelType);

  QVLiveDomain* const owner_domain_;
  // Taken before mutex_ when both are held.
  std::recursive_mutex signal_lock_;
  mutable std::recursive_mutex mutex_;
  std::map<unsigned, int> failures_;
  std::vector<Request> requests_;
  std::vector<unsigned> returned_types_;
  std::vector<std::unique_ptr<QVStream>> peer_ends_;
  std::map<unsigned, QVStream::OperationMode> offered_modes_;
  bool flag_answer_ = true;
  bool flag_set_ = false;
  std::map<unsigned, Entry> streams_;
  bool holding_ = false;
  talk_base::SocketAddress peer_address_;  // guarded by mutex_
  unsigned held_mask_ = 0;
  int release_count_ = 0;
  int return_count_ = 0;
};

}  // namespace qvtest
