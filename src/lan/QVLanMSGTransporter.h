// Carries the command and data messages of one connection over one channel (type
// 0x4000): every message framed by QVPacketHeader. Received messages are assembled
// from what each read event brings and routed by type to local transporter streams
// (QVLanTransporterStream): 2-7, 11 and 12 to 0x8 (command receive), 8 to 0x20
// (data receive); an alive check (15) is answered with an alive answer (16); every
// other type is dropped whole. Writes of the streams go out unchanged; their
// completion is reported on 0x10 (types 2-7, 11, 12) or 0x40 (type 8) as SE_WRITE
// with the error, other types report nowhere.
//
// Keep-alive (every aliveCheckMs on the hub's event thread, from the hub's event
// scheduler, on the options' clock; e = silence, counted from the last byte read or
// the last change of channel):
// - e >= aliveCheckMs: an alive check goes out; e >= overDelayMs: over-delay true
//   (once), false again at the first run after the peer spoke;
// - e >= recoverMs: the channel is recovered: the requesting (active) side opens a
//   new one (channel-create kind 2, on a helper thread) and swaps it in on the
//   event thread; the accepting (passive) side waits for the peer's, which it takes
//   in any state; a failed request ends everything (CloseAll);
// - passive, e >= passiveCloseMs: CloseAll.
// The active side also recovers at once when its channel closes; the passive side
// ends everything then. A broken channel (a read error, or a message not whole
// within messageCompleteMs) is recovered by the active side and closed by the
// passive side, which then waits for the peer's new channel.
//
// The peer's end: when the active side's channel was closed in order by the peer
// (end of stream, no error) and the peer then answers the recovery's request with
// a refusal, the peer ended the session: SignalPeerEndedSession goes out once,
// before everything closes. A reset, a read error, silence or a request that gets
// no answer (the peer gone or out of reach) end everything without it.
//
// While the channel is recovered (state 3) nothing is written: a command that
// wants a return (type 3) is answered locally with a type-5 return carrying
// "ErrorCode" 10 and its send succeeds; every other send fails with error 35
// (asynchronous ones in their completion, synchronous ones answer 2 with count 0).
//
// Sends: a message sent on the event thread goes at once (a hand-over's in its
// Wait, below). From another thread it goes out at once on that thread when
// nothing waits before it, the completion of the last such write has been reported
// and the channel takes it whole (no thread hop: a command is on the wire when the
// call returns; its completion is still reported on the event thread); otherwise
// it is copied and queued (at most maxQueuedMessages / maxQueuedBytes waiting, beyond that it
// fails at once with 35, logged once per burst), and the event thread writes it. A synchronous sender on
// another thread waits for its message at most its time-out plus syncSendGraceMs
// (whole sends: the stream's WriteAll stall span plus the grace), then answers 2
// with error 35; a message already begun is still finished, so the channel keeps
// step. Stop fails what is still pending (0, error 38).
//
// Hand-overs: a synchronous send in two steps (HandOverPacket, then the returned
// write's Wait), for writers that share a lock to keep their messages whole and in
// order: the hand-over puts the message in line (on another thread it may write it
// whole at once) and never waits for the event thread, so the lock covers only
// that; the wait comes after the lock. On the event thread the hand-over only puts
// the message in line: its Wait writes the queue and emits the completions, after
// the writer's lock. The event thread itself may need the lock meanwhile (a command
// handler's return), and a sender that waited under it would hold it up.
//
// A new channel (the active side's recovery, the peer's on the passive side, in
// any state) starts at a message boundary: a message begun on the old one is
// dropped as a recovery drops it (a command that wants a return gets the local
// return, anything else fails with 35).
//
// Stop waits for the hub's event thread to take its part (the keep-alive, the
// channel's slot, the queue and the streams' entries in the hub all let go of on
// that thread) and for a recovery's channel request to end, each at most
// options.stopWaitMs (kLanTransporterStopWaitMs), and logs a wait that expires.
// It then answers false: the transporter is marked stopped at once (sends and new
// channels refused, no transporter stream handed out, its event work returns at
// once), the posted part runs when the event thread comes free, and nothing of the
// transporter is released yet. Freeing it while those threads may still run its
// code would be a use after free, so a Stop called again goes on where the last
// one stopped, and the destructor repeats Stop until it completes: deletion is the
// one wait here that lasts as long as a stuck event thread, and says so at every
// expiry of the bound.
//
// Ownership: the transporter owns its transporter streams (listed in the hub while
// it runs), holding a reference of its own on each that it lets go of when it stops
// (a stream a user still holds is detached and writes to nobody); the channel
// belongs to the hub's cache, to which replaced channels go back.
//
// Held events: a transporter told to hold (HoldEvents, before Start) keeps the
// events of its streams until ReleaseEvents (its hub's StartDelivery): received
// messages wait in their streams, and no stream signal is emitted, so the hub's
// user connects its listeners on its own thread without racing an emission. The
// release emits, on the event thread, one read event per message waiting in each
// stream, then the completions that came meanwhile, then the close of everything
// when it came meanwhile; after it events go out as they come.
//
// Signals: SignalOverAliveResponeDelayThreshold is emitted on the event thread
// under the hub's signal lock, like the hub's signals; connect and disconnect
// under that lock. The transporter's own slots on the hub's signals are connected
// and disconnected under it too.
//
// Threading: Init, SetChannel, Start, Stop, GetOrCreateTransporterStream and the
// sends from any thread (Stop not from the transporter's own callbacks); all other
// work runs on the hub's event thread, where the channel's events arrive. That work
// checks the OS thread it runs on: the event thread, from the moment it takes the
// start; before that nobody, and the caller of Stop only when no event thread took
// the transporter or the event thread has ended (joined).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/StreamInterface.h"
#include "core/QVScheduleEventHandler.h"
#include "domain/QVStream.h"
#include "lan/QVLanDomainOptions.h"
#include "wire/QVPacketAssembler.h"

namespace talk_base {
class Thread;
}

class QVLanStream;
class QVLanStreamHub;
class QVLanTransporterStream;
class QVScheduler;
class QVSystemTick;
class SocketAbort;
class TransporterThread;

class QVLanMSGTransporter : public QVScheduleEventHandler,
                            public talk_base::MessageHandler,
                            public sigslot::has_slots<> {
 public:
  enum ChannelState : int { kStateStopped = 0, kStateNormal = 2, kStateRecovering = 3 };
  // How long Start waits for the event thread.
  static constexpr int kStartWaitMs = 10000;

  QVLanMSGTransporter();
  // Stop, repeated until it completes (see above).
  ~QVLanMSGTransporter() override;

  // True when the peer has been silent for overDelayMs or more, false when it
  // speaks again.
  sigslot::signal1<bool> SignalOverAliveResponeDelayThreshold;
  // The peer ended the session (see the file comment); emitted at most once, on the
  // event thread under the hub's signal lock, before the streams hear the close.
  sigslot::signal0<> SignalPeerEndedSession;

  // Takes |channel| (a LAN stream of the hub served in mode 1, or null: SetChannel
  // later), |hub| and the side; connects to the hub's channel signals (the passive
  // side takes the peer's recovered channel through them). The work runs on the
  // hub's event thread whatever |thread| is. False without a hub or with a channel
  // that is no LAN stream.
  bool Init(talk_base::Thread* thread, QVStream* channel, QVLanStreamHub* hub, bool passive);
  // Before Start: the channel. False while running or for a stream that is no LAN
  // stream.
  bool SetChannel(QVStream* channel);
  // Before Start: the streams' events are held until ReleaseEvents (see the file
  // comment).
  void HoldEvents();
  // Any thread: the held events go out on the event thread, and events go out as
  // they come from then on. Nothing when none are held; before Start it only ends
  // the hold.
  void ReleaseEvents();
  // Starts the hub's event thread when needed and, on it, reads the channel and
  // schedules the keep-alive. True when running; false (logged) without a channel,
  // when the thread does not start, or when it did not take the start within
  // kStartWaitMs.
  bool Start();
  // Cancels the keep-alive, lets go of the channel and the hub's signals, fails the
  // pending sends, takes the transporter streams out of the hub and deletes them.
  // Waits for the event thread to have done its part and for a recovery's request
  // to end, each wait at most options.stopWaitMs. True when stopped: nothing of
  // the transporter runs on another thread any more. False when a wait expired
  // (logged): stopped for every caller, released only by a later Stop that
  // completes.
  bool Stop();

  // The stream of |type| (0x8, 0x10, 0x20 or 0x40), made, attached, opened and
  // added to the hub on first use. Null once stopped.
  QVLanTransporterStream* GetOrCreateTransporterStream(int type);

  // Asynchronous sends of one whole message (6-byte header and its Length payload
  // bytes; |type| must match the header). False when refused: not running, a
  // malformed message, or the queue is full (completion error 35).
  bool SendPacket(int type, const void* message, size_t size);
  bool SendAllPacket(int type, const void* message, size_t size);
  // Synchronous sends: the result of the write (1 whole, 2 timed out or held with
  // 35, 0 with the error); *count and *error may be null. The time-out (seconds,
  // microseconds) as a stream's, (0, 0) or negative: sendTimeoutSeconds.
  talk_base::StreamResult SyncSendPacket(int type, const void* message, size_t size, size_t* count,
                                         int* error, int seconds, int microseconds);
  talk_base::StreamResult SyncSendPacketAll(int type, const void* message, size_t size,
                                            size_t* count, int* error);
  // The synchronous sends in two steps (see the file comment): the message is in
  // line on return, and Wait gives what SyncSendPacket (SyncSendPacketAll) would
  // answer, within the same bounds. A hand-over on the event thread is waited for
  // there, before the work that made it returns.
  std::unique_ptr<QVStream::PendingWrite> HandOverPacket(int type, const void* message,
                                                         size_t size, int seconds,
                                                         int microseconds);
  std::unique_ptr<QVStream::PendingWrite> HandOverPacketAll(int type, const void* message,
                                                            size_t size);

  // The keep-alive (event thread).
  int OnSchedule(int interval, void* data) override;
  // Posted work (event thread).
  void OnMessage(talk_base::Message* msg) override;
  // The channel's events (event thread).
  void OnTransportChannelEvent(talk_base::StreamInterface* stream, int events, int error);
  // The hub's channel signals (the channel creator's thread): the passive side
  // accepts the peer's recovery (0x4000, kind 2) in mode 1 and swaps it in.
  void OnChannelRequest(unsigned type, bool* accept, QVStream::OperationMode* mode, int kind);
  void OnChannelAccepted(QVStream* stream, unsigned type, int kind);

  int GetChannelState() const { return m_State.load(); }
  bool IsRunning() const { return m_bRunning.load(); }
  bool IsPassive() const { return m_bPassive; }
  QVStream* GetChannel() const;
  // Messages waiting to be written.
  size_t GetQueuedCount();
  // Messages that went into the queue since the start, written since or not.
  uint64_t GetQueuedTotal() const { return m_QueuedTotal.load(); }
  // How many times the channel went into recovery.
  int GetRecoveryCount() const { return m_Recoveries.load(); }

 private:
  struct SendRecord;
  struct PendingEvent;
  class PendingSend;

  talk_base::StreamResult Send(int type, const void* message, size_t size, bool sync, bool whole,
                               int seconds, int microseconds, size_t* count, int* error);
  // Puts a message in line, or refuses it or writes it at once; the outcome, or how
  // to wait for it.
  std::unique_ptr<PendingSend> Submit(int type, const void* message, size_t size, bool sync,
                                      bool whole, int seconds, int microseconds);
  // Whether the caller is the OS thread that does the event work.
  bool OnOwnThread() const;
  // The calling thread does the event work from now on: the event thread when it
  // takes the start or the stop, the caller of Stop when no event thread runs.
  void TakeEventWork();
  // The event thread's part of Stop, run once (by the event thread, or by the caller
  // of Stop when no event thread runs); marks it done.
  void RunStopPart();
  // What Stop waits for, then the streams' release; false when a wait expired.
  bool StopParts(int waitMs);
  // Stop's waits for the event part and the recovery thread; false when one expired.
  bool AwaitStopPart(TransporterThread* thread, int waitMs);
  bool AwaitRecoveryEnd(int waitMs);
  uint32_t Now() const;
  // The start on the event thread: takes the event work, then StartChannel, then
  // tells Start.
  void StartOnThread();
  void StartChannel();
  void StopOnThread();
  // Writes what the channel takes of the queue; reports completions afterwards.
  void Pump();
  // Pumps, waiting for room on the channel, until |record| is done or |deadline|
  // (monotonic ms) passes. Event thread.
  void FlushUntil(const std::shared_ptr<SendRecord>& record, int64_t deadline);
  // Sets a record's outcome (once) and notes its completion event.
  void Finish(const std::shared_ptr<SendRecord>& record, talk_base::StreamResult result,
              size_t count, int error);
  void PopFront(const std::shared_ptr<SendRecord>& record);
  // Under m_QueueMutex with nothing queued, on a sender's thread: writes the message
  // on the channel there. True when it went out whole (its completion is posted to
  // the event thread); otherwise the record keeps what was written and is queued.
  bool WriteDirectLocked(const std::shared_ptr<SendRecord>& record, TransporterThread* thread);
  // The completions of messages written on their senders' threads become pending
  // events. Event thread.
  void TakeDirectCompletions();
  void EmitPending();
  // Type 3: the local return; every other type fails with 35.
  void AnswerDuringRecovery(const std::shared_ptr<SendRecord>& record);
  bool LocalErrorReply(const std::vector<uint8_t>& message);
  void ReadChannel();
  void FeedBytes(const uint8_t* data, size_t size);
  void Route(std::vector<uint8_t> message);
  void Deliver(int streamType, std::vector<uint8_t> message);
  // Emits |events| on the stream of |streamType| (made on first use), or keeps
  // them while events are held. Event thread.
  void Report(int streamType, int events, int error);
  // The end of a hold: what it kept goes out (see the file comment). Event thread.
  void EmitHeld();
  void CheckMessageDeadline(uint32_t now);
  // |error| 0: the peer closed the channel in order (end of stream).
  void OnChannelClosed(int error);
  void BrokenChannel();
  bool RecoverChannel();
  void OnRecoveryResult(QVStream* stream, int error);
  // A message begun on the channel being replaced cannot go on on the next one: it
  // ends as a recovery ends it (AnswerDuringRecovery). Event thread.
  void DropBegunMessage();
  void TakeChannel(QVLanStream* channel);
  void ReleaseChannel();
  void ReturnDeadChannels();
  void ReplaceChannel(QVStream* stream);
  void CloseAll();
  void EmitDelay(bool over);
  void DisconnectHub();
  // The hub's channel signals only (the recovery's); StartDelivery stays heard.
  void DisconnectChannelSignals();
  void SendAliveCheck();

  QVLanStreamHub* m_pHub = nullptr;
  QVLanTransporterOptions m_Options;
  QVLanStreamOptions m_StreamOptions;
  QVSystemTick* m_pClock = nullptr;
  std::atomic<TransporterThread*> m_pThread{nullptr};
  QVScheduler* m_pScheduler = nullptr;
  bool m_bPassive = false;

  std::atomic<QVLanStream*> m_pChannel{nullptr};
  sigc::connection m_ChannelConnection;  // event thread
  // Channel request, channel accepted, start delivery; under the hub's signal lock.
  sigc::connection m_HubConnections[3];

  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bStopped{false};
  std::atomic<bool> m_bClosedAll{false};
  std::atomic<int> m_State{kStateStopped};
  std::atomic<int> m_Recoveries{0};
  std::atomic<uint64_t> m_QueuedTotal{0};

  std::mutex m_StreamsMutex;
  std::map<int, QVLanTransporterStream*> m_Streams;  // guarded by m_StreamsMutex

  // Event thread only.
  uint32_t m_LastReceive = 0;
  uint32_t m_MessageStart = 0;
  uint32_t m_AliveChecks = 0;
  bool m_bOverDelay = false;
  // The current recovery began with the peer's orderly close of the channel.
  bool m_bClosedInOrder = false;
  int m_TimerId = 0;
  bool m_bPumping = false;
  // A send's wait on this thread ran out: the sends after it wait no more (each
  // would hold the thread for its whole bound) until a message is written whole or
  // the channel is replaced.
  bool m_bStalled = false;
  bool m_bHeldLogged = false;
  QVPacketAssembler m_Assembler;
  std::vector<uint8_t> m_Scratch;
  std::vector<QVLanStream*> m_DeadChannels;
  std::vector<PendingEvent> m_PendingEvents;
  // Written before Start (HoldEvents), then on the event thread.
  std::atomic<bool> m_bEventsHeld{false};
  // What a hold kept besides the messages (event thread): completions as (stream
  // type, error), at most maxQueuedMessages of them, and whether everything closed.
  std::vector<std::pair<int, int>> m_HeldWrites;
  bool m_bCloseHeld = false;

  // Messages waiting to be written, oldest first; the event thread writes and pops
  // the front, any thread appends.
  std::mutex m_QueueMutex;
  std::deque<std::shared_ptr<SendRecord>> m_Queue;  // guarded by m_QueueMutex
  size_t m_QueuedBytes = 0;                         // guarded by m_QueueMutex
  bool m_bRefusalLogged = false;                    // guarded by m_QueueMutex
  std::atomic<bool> m_bDrainPosted{false};
  // Refused asynchronous sends whose completion (35) the event thread reports.
  std::atomic<int> m_RefusedCommands{0};
  std::atomic<int> m_RefusedData{0};
  std::atomic<bool> m_bRefusalPosted{false};
  // Messages written whole on their senders' threads whose completion (0) the event
  // thread reports.
  std::atomic<int> m_DirectCommands{0};
  std::atomic<int> m_DirectData{0};
  std::atomic<bool> m_bDirectPosted{false};

  // The active side's channel request in flight.
  std::atomic<bool> m_bRecovering{false};
  std::thread m_RecoveryThread;  // started and joined on the event thread, then by Stop

  // The OS thread that does the event work (see Threading); none before the start.
  std::atomic<std::thread::id> m_WorkThread{};

  // The start and the stop as other threads wait for them. m_bStopped is set under
  // this lock and m_QueueMutex, so that a poster that checks it under either posts
  // nothing once Stop has begun.
  std::mutex m_LifeMutex;
  std::condition_variable m_LifeCv;
  bool m_bStartTaken = false;     // guarded by m_LifeMutex
  bool m_bStopPartDone = false;   // guarded by m_LifeMutex
  bool m_bRecoveryDone = true;    // guarded by m_LifeMutex
  // Cuts the running recovery's connect, write and answer waits short at Stop (a
  // new one per recovery: an abort is for good).
  std::shared_ptr<SocketAbort> m_RecoveryAbort;  // guarded by m_LifeMutex
  // One Stop at a time; then whether one has completed.
  bool m_bInStop = false;         // guarded by m_LifeMutex
  bool m_bStopComplete = false;   // guarded by m_LifeMutex
  std::atomic<bool> m_bStopPartClaimed{false};
  std::atomic<bool> m_bStopPosted{false};
};
