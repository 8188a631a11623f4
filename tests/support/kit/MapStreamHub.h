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
// Threading: every call is safe from any thread. The hub signals are public: a test
// emits them itself, on the thread it chooses.
#pragma once

#include <map>
#include <memory>
#include <mutex>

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

  // QVStreamHub
  void Release() override;
  QVStream* GetStream(unsigned channelType) override;
  // Ends a hold; a listed stream is forgotten, and the hub's reference released
  // when the hub owns it.
  void ReturnConnectedStream(QVStream* stream) override;
  // Ends a hold and closes every listed stream (they stay listed).
  void CloseAllStreams() override;
  // Holds (QVStream::HoldOn) every stream whose type is not in |keptMask|; false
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

  QVLiveDomain* const owner_domain_;
  mutable std::recursive_mutex mutex_;
  std::map<unsigned, Entry> streams_;
  bool holding_ = false;
  talk_base::SocketAddress peer_address_;  // guarded by mutex_
  unsigned held_mask_ = 0;
  int release_count_ = 0;
  int return_count_ = 0;
};

}  // namespace qvtest
