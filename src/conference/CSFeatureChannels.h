// A conference controller's channel set-up for its features: either it requests
// the feature's typed channels from the outer hub itself (SetupNewChannels), or it
// waits until the peer has connected them (the wait: Arm, Wait, Disarm). The
// feature learns what it got through the controller's channel result signal.
//
// A wait keeps one record: the expected channel types (in the order of
// ChannelTypesOf) and which of them the peer has connected. Arm opens a fresh
// record (nothing of an earlier wait counts), connects to the hub's signals and
// sets the hub's flag; the peer's offers count from then on, so a start
// transaction arms before it answers the peer and waits afterwards. The record
// closes when Wait returns (or at Disarm): offers that come before it opens or
// after it closed are refused. A duplicate or unexpected offer is refused and
// changes nothing. All accepted: the accepted count equals the expected count.
// A wait ends early, unfinished, once the controller ends (the ending answer).
//
// Ownership: the hub (from the hub source) and the streams stay the hub's; the
// signals are the controller's.
//
// Threading: SetupNewChannels, Arm, Wait, Narrow, Disarm and WaitChannelsConnected
// run on the controller's thread; OnStreamRequest and OnStreamAccepted come on the
// hub's accepting thread (under the hub's signal lock when it has one). The
// record is guarded by m_Lock, which is never held while the hub is called or a
// signal is emitted (the hub's signal lock is taken before it, never after).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/Sigslot.h"
#include "conference/ConferenceTimings.h"
#include "domain/QVStream.h"

class QVStreamHub;

class CSFeatureChannels {
 public:
  // |hub| answers the current outer hub (may be null); |collect| asks the features
  // for their channel types; |result| tells them which channels they got;
  // |ending| (when given) answers whether the controller ends.
  CSFeatureChannels(std::function<QVStreamHub*()> hub, sigslot::signal1<uint32_t*>& collect,
                    sigslot::signal1<uint32_t>& result, const ConferenceTimings& timings,
                    std::function<bool()> ending = {});
  // Disconnects from a hub still armed (Disarm belongs before it).
  ~CSFeatureChannels();
  CSFeatureChannels(const CSFeatureChannels&) = delete;
  CSFeatureChannels& operator=(const CSFeatureChannels&) = delete;

  // The channel types of a channel |mask| in the order every channel walk visits
  // them: 0x4; with 0x1 the slices 0x80 << i below the highest slice bit set; 0x2.
  static std::vector<unsigned> ChannelTypesOf(uint32_t mask);
  // The features' channel types (the query signal) with |extraMask| ORed in.
  uint32_t CollectChannelMask(uint32_t extraMask);

  // Requests the features' channels from the hub (a held stream of a type is used
  // as it is). The remote-input failure ends it; a slice failure ends the slices
  // but audio is still asked. On a failure the streams requested here are given
  // back and false returned; else the result signal gets the mask obtained. Blocks
  // at least the timings' channel_request_delay_us.
  bool SetupNewChannels(uint32_t extraMask);
  // Arm, Wait (the timings' channel_wait_ms), Disarm; true at once when the
  // features need no channel. True when every expected channel was connected.
  bool WaitChannelsConnected(uint32_t extraMask);

  // Opens a fresh record for |mask|, connects to the hub's signals and sets its
  // flag. A previous wait still armed is disarmed first.
  void Arm(uint32_t mask);
  // Returns when every expected channel is accepted and connected (true), or
  // after |timeoutMs| or within kEndingPollMs of the controller's end (false,
  // logged), or at once when the hub's flag was not set (true only if all were
  // accepted already). Closes the record.
  bool Wait(int timeoutMs);
  // How often a wait asks whether the controller ends.
  static constexpr int kEndingPollMs = 50;
  // Expects only the channels of |mask| from now on; the accepted channels of the
  // types dropped are given back to the hub (one that connects later at Disarm).
  void Narrow(uint32_t mask);
  // Clears the hub's flag, disconnects, emits the result signal with the accepted
  // channels and returns that mask. Nothing when not armed (returns 0).
  uint32_t Disarm();

  // Fills a fresh record with the channels of |mask|, open for offers.
  void PrepareExpectedChannels(uint32_t mask);
  // The hub's stream-request and stream-accepted slots; only kind 1 counts.
  void OnStreamRequest(unsigned channelType, bool* accept, QVStream::OperationMode* mode,
                       int kind);
  void OnStreamAccepted(QVStream* stream, unsigned channelType, int kind);
  // Marks |channelType| accepted when the open record expects it and has not yet
  // accepted it (*accept true); answers whether all are accepted then. A refusal
  // sets *accept false and answers false.
  bool AcceptExpectedChannel(unsigned channelType, bool* accept);
  // The accepted types, plus 0x1 when a slice type was accepted.
  uint32_t GetAcceptedChannels() const;

 private:
  // Every accepted channel's stream has connected and all are accepted.
  bool IsCompleteLocked() const;
  // Waits under |lock| until complete (true), the deadline or the controller's
  // end (false, logged).
  bool WaitCompleteLocked(std::unique_lock<std::mutex>& lock, int timeoutMs);
  void RecountLocked();

  const std::function<QVStreamHub*()> m_HubSource;
  sigslot::signal1<uint32_t*>& m_CollectSignal;
  sigslot::signal1<uint32_t>& m_ResultSignal;
  const ConferenceTimings m_Timings;
  const std::function<bool()> m_Ending;

  // Controller's thread: the armed hub and the connections to its signals.
  QVStreamHub* m_ArmedHub = nullptr;
  bool m_FlagSet = false;
  sigc::connection m_RequestConnection;
  sigc::connection m_AcceptedConnection;

  mutable std::mutex m_Lock;
  std::condition_variable m_Changed;
  // Guarded by m_Lock: the record of the latest wait.
  std::map<uint32_t, bool> m_ExpectedChannels;  // type -> accepted
  std::map<uint32_t, QVStream*> m_ConnectedStreams;  // accepted types whose stream came
  int32_t m_AcceptedCount = 0;
  bool m_AllChannelsAccepted = false;
  bool m_Open = false;
  uint32_t m_DroppedMask = 0;  // accepted types narrowed away before their stream came
  std::vector<QVStream*> m_DroppedStreams;  // their streams, given back at Disarm
};
