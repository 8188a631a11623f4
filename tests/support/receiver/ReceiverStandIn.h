// The receiver's side of the LAN protocol, for tests that present to a receiver:
// written from the wire layouts alone (frames built and read by hand with
// lantest::RawLanPeer's pieces, XML written as text and searched as text), never
// from this project's sender code.
//
//   reception port   a probe (13) is answered with a LanAdvResponse (14) when its
//                    digest is the login code's; a log-in (1, XML) gets an
//                    AuthResponse: Accept 0 with the token and the channel port, or
//                    Accept 1 for a wrong code. Anything else closes the connection.
//   channel port     channel-create requests (9: u32 LE id, type, kind) under the
//                    token are answered (10: u16 BE status, 0 or 0xFFFF); 0x4000
//                    becomes the message channel (kind 2 replaces it), media types
//                    join the current media set.
//   message channel  framed messages: alive checks (15) answered by 16; a job (11)
//                    answered with its event (2, named by its "EventCallName", with
//                    "ErrorCode"); commands (2, 3) answered when they ask for it
//                    (4 by name, 5 by "EventCallName"), with "ErrorCode" 0 unless
//                    SetAnswer changed it and the values of SetReturnValue, or
//                    not at all (SetUnanswered); returns (4, 5) of our own calls
//                    (Call); Push sends a command that wants no return.
//   media            once every expected type is connected: a TestReceiver (LAN
//                    layout: pace words back on slice 0, the audio setting first on
//                    the audio channel), 0x66180001 at open and a word per packet;
//                    HID records go out on the remote-input channel.
//
// Starts: StartByHost sends "HostStartFeature" (the player opens the channels);
// StartByPeer sends "StartFeature", then connects the media channels to the
// player's channel port under the token. A suspend or resume job answered 0 is
// followed by "HostSuspendFeature" / "HostResumeFeature" unless the options say
// not to.
// Previews (only with Options::previewSource): "OpenMsgDataExchange" naming a
// joiner the source knows is answered with exchange ids of its own; a
// "QV_DTS_CMD_GetPreview2" delivered (7, "DeliverMessage") into such a message
// exchange is answered there, and the source's picture follows as data packets (8)
// to the command's "RxTicket": its 8-byte big-endian length, then pieces of 32 KiB.
// Faults: SetSilent (nothing is answered any more: alive checks, channel-create
// requests, jobs, commands), CloseEverything (every connection and listener),
// EndSession (the receiver, still running, ends the peer's session: its channels
// close, in order or with a reset in the middle of a message, and later channel
// requests are refused until a log-in is accepted again), SetJobAnswer /
// SetAnswer (refusals with an ErrorCode), SetHoldLogIns (log-ins read and never
// answered, their connections kept open; probes still answered), SetHoldProbes
// (probes likewise; log-ins still answered), HoldPorts (both ports accept nothing:
// a peer's connect is held until its own bound) and CutMessageChannel (the message
// channel closes, the session stays).
// Jobs of a name may be left unanswered (SetJobUnanswered), or held and answered
// later (SetHoldJob / AnswerHeldJobs; commands likewise: SetHoldCommand /
// AnswerHeldCommands), as a receiver that answers after the peer gave up; a media
// set the peer closes is told apart from one closed here (WaitMediaClosedByPeer).
//
// Threading: the public calls are safe from any thread; the reception, the channel
// port and the message channel are served by three threads of the object's own,
// each polling in slices of kPollMs so that Stop ends them. Every wait is bounded.
// The login code is never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/receiver/TestReceiver.h"

namespace qvtest {

class SocketStream;

// One typed value of a command's XML ("OT_S32", "OT_U32", "OT_STR", "OT_BLN", ...),
// kept as its text.
struct StandInValue {
  std::string type;
  std::string value;
};
using StandInArgs = std::map<std::string, StandInValue>;

StandInValue StandInS32(int32_t value);
StandInValue StandInU32(uint32_t value);
StandInValue StandInText(const std::string& value);
StandInValue StandInBool(bool value);

// A command message as read: its name, whether it wants a return, its values.
struct StandInCommand {
  std::string name;
  bool wantsReturn = false;
  StandInArgs values;
};

// Composes "<QVMsg version=...><Command Name=.. [Return=..]><Argument|Return ../>..".
// |kind| 0 a command (with Return), 1 a return.
std::string ComposeStandInCommand(int kind, const std::string& name, const StandInArgs& values,
                                  bool wantsReturn);
// Reads a command or return text; false when it has no "Command" element with a
// name or an element is not closed.
bool ParseStandInCommand(const std::string& xml, StandInCommand* out);

class ReceiverStandIn {
 public:
  static constexpr int kPollMs = 20;
  static constexpr uint32_t kPaceOpenWord = 0x66180001;
  // The channel types of a desktop with remote input, one slice and audio.
  static std::vector<uint32_t> DesktopMediaTypes() { return {0x4, 0x80, 0x2}; }

  struct Options {
    // Compared as its MD5 digest with the log-in's "Password"; never logged.
    std::string loginCode = "1234";
    // Compared so with a probe's "Password" (the peer's LAN account's); empty: the
    // login code. Never logged.
    std::string probeCode;
    // The reception port; 0: drawn by the system.
    int receptionPort = 0;
    // Both ports listen on every address of the host (a network namespace of the
    // test's), not only on 127.0.0.1.
    bool listenAnywhere = false;
    uint32_t token = 1;
    uint16_t deviceId = 4;
    std::string name = "StandIn";
    // The log-in answer's "AdminExist": 0 none, 1 an administrator, 255 conference
    // control disabled.
    int adminExist = 0;
    // Log-in requests are read, counted and never answered; their connections stay
    // open until ReleaseHeldLogIns or Stop (SetHoldLogIns changes it later).
    bool holdLogIns = false;
    // Probes likewise: read, counted and never answered, their connections open
    // until ReleaseHeldProbes or Stop (SetHoldProbes changes it later).
    bool holdProbes = false;
    // A "OVC_CMD_SuspendFeature" ("OVC_CMD_ResumeFeature") job answered 0 is
    // followed by "HostSuspendFeature" ("HostResumeFeature") for its feature, as a
    // receiver does; false: accepted and never carried out (SetFollowSuspend and
    // SetFollowResume change it later).
    bool followSuspend = true;
    bool followResume = true;
    // Ends each session (EndSession, in order) this many ms after its message
    // channel opens, as a receiver that drops a peer at once; -1 never.
    int endSessionAfterMs = -1;
    // Only the first this many sessions are ended so; -1 every one.
    int endSessionCount = -1;
    // The media channels a start brings, in the order a peer start connects them.
    std::vector<uint32_t> mediaTypes = DesktopMediaTypes();
    // Bound of every read of a message that has begun and of each peer connect.
    int ioMs = 5000;
    // When set, each media set decodes slice 0 as it arrives and hands every
    // picture over here, on that set's slice-0 reader thread (TestReceiver's
    // Options::onPicture).
    std::function<void(const DecodedLuma&)> onPicture;
    // When both are set, previews of the joiners previewJoiner accepts: a JPEG of
    // |width| x |height| of that joiner's desktop, got on a thread of the stand-in's
    // own (it may take seconds); false when none can be had.
    std::function<bool(const std::string& joinerId)> previewJoiner;
    std::function<bool(const std::string& joinerId, int width, int height, std::string* jpeg)>
        previewSource;
  };

  explicit ReceiverStandIn(Options options);
  ~ReceiverStandIn();
  ReceiverStandIn(const ReceiverStandIn&) = delete;
  ReceiverStandIn& operator=(const ReceiverStandIn&) = delete;

  // Listens on 127.0.0.1 (or anywhere: Options::listenAnywhere; ports drawn by the
  // system unless given) and starts
  // serving; false when a listener could not be made, and StartProblem() says
  // which and why.
  bool Start();
  const std::string& StartProblem() const { return start_problem_; }
  // Ends the threads, closes every connection, stops the media readers.
  void Stop();

  int ReceptionPort() const { return reception_port_; }
  int ChannelPort() const { return channel_port_; }

  // ---- What happened ----
  // Log-ins answered with Accept 0 / Accept 1, probes answered.
  int Accepted();
  int Refused();
  int Probes();
  // Sessions ended by EndSession (or Options::endSessionAfterMs) so far.
  int SessionsEnded();
  std::string LastPeerName();
  bool WaitLogIns(int accepted, int refused, int ms);
  // Log-ins read and held unanswered so far (released ones included).
  int HeldLogIns();
  bool WaitHeldLogIns(int count, int ms);
  // Probes read so far: answered, held, or closed for a digest not its code.
  int ProbesRead();
  // Probes read and held unanswered so far (released ones included).
  int HeldProbes();
  bool WaitHeldProbes(int count, int ms);
  // The message channel is open (and not closed since).
  bool WaitMessageChannel(int ms);
  // The message channel closed (the peer ended the session) within |ms|.
  bool WaitMessageChannelClosed(int ms);
  int AliveChecks();
  // Jobs and commands heard from the peer, in order.
  std::vector<StandInCommand> Jobs();
  std::vector<StandInCommand> Commands();
  bool WaitJob(const std::string& name, int count, int ms);
  bool WaitCommand(const std::string& name, int count, int ms);
  // Channel-create requests refused (wrong id, bad request) and malformed frames.
  int Rejected();
  std::vector<std::string> Notes();

  // ---- Answers ----
  // The "ErrorCode" of the events answering jobs of |name| (0 unless set).
  void SetJobAnswer(const std::string& name, int32_t code);
  // The "ErrorCode" of returns to commands of |name| (0 unless set).
  void SetAnswer(const std::string& name, int32_t code);
  // Values added to the returns of commands of |name| beside "ErrorCode" (a
  // later call for the same key replaces it).
  void SetReturnValue(const std::string& name, const std::string& key, StandInValue value);
  // The "AdminExist" of later log-in answers (Options::adminExist at first).
  void SetAdminExist(int adminExist) { admin_exist_.store(adminExist); }
  // Commands of |name| get no return (the rest are still answered).
  void SetUnanswered(const std::string& name, bool unanswered);
  // Jobs of |name| are heard and get no event (nor what would follow it): a
  // receiver that leaves them unanswered.
  void SetJobUnanswered(const std::string& name, bool unanswered);
  // Jobs of |name| are heard and their answers kept back until AnswerHeldJobs,
  // which sends each held one's event (with the "ErrorCode" SetJobAnswer gives at
  // that moment) and does what follows it, as a timely answer would: a receiver
  // that answers late. Returns how many it answered.
  void SetHoldJob(const std::string& name, bool hold);
  int AnswerHeldJobs(const std::string& name);
  // Commands of |name| likewise: returns kept back until AnswerHeldCommands (the
  // "ErrorCode" SetAnswer gives at that moment). Returns how many it answered.
  void SetHoldCommand(const std::string& name, bool hold);
  int AnswerHeldCommands(const std::string& name);
  // Answers nothing more, as a hung receiver: no alive answers, no channel-create
  // answers, no job events or returns. Connections stay open.
  void SetSilent(bool silent);
  // Reads nothing more from the peer (neither the message channel nor any media
  // set), or reads again: the peer's writes back up once the sockets' buffers are
  // full, and the writes it makes then take no bytes.
  void SetReadingNothing(bool nothing);
  // Later log-ins are held (read, never answered) or answered again.
  void SetHoldLogIns(bool hold);
  // Closes the held log-ins' connections (the peer sees them end unanswered).
  void ReleaseHeldLogIns();
  // Answers the held log-ins now, each as it would have been answered at once.
  void AnswerHeldLogIns();
  // Later probes are held (read, never answered) or answered again.
  void SetHoldProbes(bool hold);
  // Later suspend (resume) jobs answered 0 are followed, or only answered.
  void SetFollowSuspend(bool follow);
  void SetFollowResume(bool follow);
  // Carries out a pause (|suspend|) or a resume of the desktop now, as a followed
  // job would: late, after a job only accepted. False when it could not be sent.
  bool CarryOutPause(bool suspend);
  // Closes the held probes' connections (the peer sees them end unanswered).
  void ReleaseHeldProbes();
  // Closes every connection now (message channel, media, pending) and the
  // listeners: the receiver went away.
  void CloseEverything();
  // The receiver ends the peer's session and keeps running: the message channel
  // closes (kOrderly: in order; kResetMidMessage: the header of a command that
  // promises more bytes than follow, then a reset), then the media channels, and
  // every channel request under the token is answered with a refusal from then on
  // (a recovery included), until a log-in is accepted: a new session. The
  // listeners stay.
  enum class SessionEnd { kOrderly, kResetMidMessage };
  void EndSession(SessionEnd how);
  // Both ports accept nothing more, as an address cut off: each listener's queue is
  // filled with one connection of its own and never served, so that a peer's
  // connect to it neither completes nor fails (its SYNs are dropped) and waits out
  // its own bound. Connections already made are kept. False when a port could not
  // be held. For good: Stop closes the listeners, and the held connects fail then.
  bool HoldPorts();
  // Connects to either port that wait in SYN-SENT now (in this network namespace's
  // TCP table: the peer's, in this process or another of the namespace), the
  // fillers not counted; -1 when the table cannot be read.
  int HeldConnects();
  // Waits |ms| for at least |count| held connects (|atLeast|), or at most |count|.
  bool WaitHeldConnects(int count, bool atLeast, int ms);
  // The message channel closes from here (in order) and the session stays: a
  // link cut under a session the receiver still holds (its recovery is answered,
  // unless HoldPorts holds it in its connect).
  void CutMessageChannel();

  // ---- Calls to the peer ----
  // Sends |name| as a command with an asynchronous return ("EventCallName") and
  // waits |ms| for it; the return's values, or false (not sent, no return).
  bool Call(const std::string& name, StandInArgs args, StandInArgs* returns, int ms);
  // Sends |name| as a command that wants no return: the receiver's own commands
  // ("ChangeToConfCtrl", "AddJoiner", ...). False when it could not be sent.
  bool Push(const std::string& name, const StandInArgs& args);
  // The peer's "ErrorCode" of Call, or kNoAnswer.
  static constexpr int32_t kNoAnswer = -1000;
  int32_t CallForCode(const std::string& name, StandInArgs args, int ms);
  // A start's arguments for |feature| (the desktop unless given).
  static StandInArgs StartArgs(const std::string& feature = "QV_Feature_Desktop",
                               uint32_t options = 0x5);
  // "HostStartFeature": the peer opens the channels. The peer's "ErrorCode".
  int32_t StartByHost(StandInArgs args, int ms);
  // "StartFeature", then the media channels connected to 127.0.0.1:|peerChannelPort|
  // under the token. The peer's "ErrorCode", or kNoAnswer; -2 when the peer
  // refused or dropped a channel.
  int32_t StartByPeer(StandInArgs args, int peerChannelPort, int ms);
  // Opens one channel of |type| to 127.0.0.1:|port| under |id| (kind 1); the
  // answer's status (0 accepted), or -1 when none came.
  int ConnectChannel(int port, uint32_t id, uint32_t type, int ms);

  // ---- The conference it hosts ----
  // The joiners of its conference, in the order they came. "GetJoinerList" is
  // answered with them (entries "J0", "J1", ...) unless SetReturnValue scripted it.
  // Adding and removing push "AddJoiner" / "RemoveJoiner" ("JoinerID") to the peer
  // when a message channel is open; false when that push failed or, for a removal,
  // the id is not a joiner.
  bool AddHostJoiner(const std::string& joinerId);
  bool RemoveHostJoiner(const std::string& joinerId);
  std::vector<std::string> HostJoiners();
  // A "KZ_CMD_Transfer" job whose "NextName" is one of its joiners (not the peer
  // itself) starts that joiner: once the job is answered 0 the joiner presents and
  // the peer hears "UpdateAdmUIPlay" ("Presenter", "FeatureName"). A
  // "OVC_CMD_StopFeature" job answered 0 for the presenting joiner ("JoinerID")
  // stops it, and the peer hears "UpdateAdmUIStop".
  // The presenting joiner, empty when none.
  std::string HostPresenter();
  // Waits |ms| for the presenting joiner to be |joinerId| (empty: none).
  bool WaitHostPresenter(const std::string& joinerId, int ms);

  // ---- Media ----
  // Media sets seen so far (a second start makes a new one).
  int MediaSets();
  // Waits for the |set|-th (from 1) media set to be complete and reading.
  bool WaitMedia(int set, int ms);
  // Waits for the peer to close the |set|-th media set (its slice-0 channel ended,
  // not by StopMedia or Stop).
  bool WaitMediaClosedByPeer(int set, int ms);
  // The current media set's receiver (null before the first); valid until Stop.
  TestReceiver* Media();
  // When the |set|-th (from 1) media set last read a media packet; none before.
  std::optional<std::chrono::steady_clock::time_point> LastMediaAt(int set);
  // Writes raw HID record bytes on the current remote-input channel.
  bool SendHid(const std::string& record);
  // Closes the current media set's channels: the receiver stops showing. Its
  // receiver keeps what it read.
  void StopMedia();
  // Decodes the current set's audio by its setting (a frame size of 1024 is ADTS
  // AAC, any other Opus) into the left channel's samples and their rate; false,
  // with the reason in *problems, before the setting or when nothing decodes.
  bool DecodeAudio(std::vector<float>* left, int* rate, std::string* problems);

 private:
  struct MediaSet {
    std::map<uint32_t, std::unique_ptr<SocketStream>> streams;
    std::unique_ptr<TestReceiver> receiver;
    bool closedHere = false;   // guarded by mutex_: StopMedia closed it
    bool endedByPeer = false;  // guarded by mutex_
  };

  void ReceptionLoop();
  void ChannelLoop();
  // The next connection on |listenFd| within kPollMs, or -1; none while the ports
  // are held (HoldPorts) or everything is closed. |acceptMutex| is held while it
  // polls, so that HoldPorts knows the loop out of its accept.
  int AcceptUnlessHeld(int listenFd, std::mutex& acceptMutex);
  // Fills |listenFd|'s queue (backlog 0, one connection never served); the filler
  // in *filler. Under |acceptMutex|.
  bool HoldPort(int listenFd, int port, std::mutex& acceptMutex, int* filler);
  void MessageLoop();
  // Options::endSessionAfterMs: ends each session that long after its channel opened.
  void EndSessionLoop();
  void ServeLogIn(int fd);
  // Answers a log-in (Accept 0 or 1), counts it and closes |fd|.
  void AnswerLogIn(int fd, bool accept, const std::string& peerName);
  void ServeChannelRequest(int fd);
  void HandleMessage(uint16_t type, const std::string& payload);
  void AnswerCommand(uint16_t type, const StandInCommand& command);
  // Sends a job's event and does what follows an answer of |code|.
  void AnswerJob(const StandInCommand& job, int32_t code);
  // Sends a command's return (|values|, its "ErrorCode" among them).
  void SendCommandReturn(uint16_t type, const StandInCommand& command, const StandInArgs& values);
  // A "DeliverMessage" (7): a preview request into one of our exchanges is queued.
  void HandleDelivered(const std::string& payload);
  // Answers queued preview requests, one at a time, until Stop.
  void PreviewLoop();
  struct PreviewRequest {
    std::string msgId;
    uint32_t exchange = 0;
    std::string eventName;
    std::string joinerId;
    uint32_t ticket = 0;
    int width = 0;
    int height = 0;
  };
  // The return of |request| in its exchange, and on success the picture's packets.
  void AnswerPreview(const PreviewRequest& request, bool ok, const std::string& jpeg);
  // The conference side of a job answered |code|: starts or stops a joiner.
  void FollowHostJob(const StandInCommand& job, int32_t code);
  // A suspend or resume job of the peer's own feature answered |code|: the order
  // to carry it out, unless told not to. Sent without waiting for its return (the
  // message loop that reads it runs this).
  void FollowOwnJob(const StandInCommand& job, int32_t code);
  // "HostSuspendFeature" (|suspend|) or "HostResumeFeature" for |feature|.
  bool SendHostPause(bool suspend, const std::string& feature);
  // Writes one frame on the message channel; false when none or the write failed.
  bool SendMessage(uint16_t type, uint8_t version, const std::string& payload);
  // Adds a media channel; starts the set's receiver once every type is there.
  void AddMedia(uint32_t type, int fd);
  void Note(const std::string& line);
  bool WaitFor(int ms, const std::function<bool()>& done);

  const Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> reading_nothing_{false};
  std::atomic<bool> hold_logins_;
  std::atomic<bool> hold_probes_;
  std::atomic<bool> follow_suspend_;
  std::atomic<bool> follow_resume_;
  std::atomic<bool> closed_all_{false};
  std::atomic<bool> ports_held_{false};
  std::mutex reception_accept_mutex_;
  std::mutex channel_accept_mutex_;
  // The connections that fill the held ports' queues; -1 none. Guarded by mutex_.
  int reception_filler_ = -1;
  int channel_filler_ = -1;
  std::atomic<bool> session_ended_{false};
  // Message channels opened so far, and when the last one opened (for
  // Options::endSessionAfterMs).
  uint64_t message_opens_ = 0;                             // guarded by mutex_
  int sessions_ended_ = 0;                                 // guarded by mutex_
  std::chrono::steady_clock::time_point message_opened_at_;  // guarded by mutex_
  std::atomic<int> admin_exist_;
  int reception_fd_ = -1;
  int channel_listen_fd_ = -1;
  int reception_port_ = 0;
  int channel_port_ = 0;
  std::string start_problem_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int accepted_ = 0;                                // guarded by mutex_
  int refused_ = 0;                                 // guarded by mutex_
  int probes_ = 0;                                  // guarded by mutex_
  int probes_read_ = 0;                             // guarded by mutex_
  int rejected_ = 0;                                // guarded by mutex_
  int alive_checks_ = 0;                            // guarded by mutex_
  std::string last_peer_name_;                      // guarded by mutex_
  int message_fd_ = -1;                             // guarded by mutex_
  bool message_closed_ = false;                     // guarded by mutex_
  // A message channel EndSession cut mid-message: the message loop resets it on its
  // own thread (the one that reads it). -1: none. Guarded by mutex_.
  int reset_fd_ = -1;
  std::vector<int> parked_fds_;                     // guarded by mutex_ (silent answers)
  struct HeldLogIn {
    int fd;
    bool accept;
    std::string peerName;
  };
  std::vector<HeldLogIn> held_;                     // guarded by mutex_
  int held_logins_ = 0;                             // guarded by mutex_
  std::vector<int> held_probe_fds_;                 // guarded by mutex_
  int held_probes_ = 0;                             // guarded by mutex_
  std::vector<StandInCommand> jobs_;                // guarded by mutex_
  std::vector<StandInCommand> commands_;            // guarded by mutex_
  std::map<std::string, StandInArgs> returns_;      // guarded by mutex_, by event name
  std::map<std::string, int32_t> job_answers_;      // guarded by mutex_
  std::map<std::string, int32_t> answers_;          // guarded by mutex_
  std::map<std::string, StandInArgs> return_values_;  // guarded by mutex_
  std::map<std::string, bool> unanswered_;          // guarded by mutex_
  std::map<std::string, bool> unanswered_jobs_;     // guarded by mutex_
  std::map<std::string, bool> hold_jobs_;           // guarded by mutex_
  std::map<std::string, bool> hold_commands_;       // guarded by mutex_
  struct HeldCommand {
    uint16_t type;
    StandInCommand command;
    StandInArgs values;
  };
  std::vector<StandInCommand> held_jobs_;           // guarded by mutex_
  std::vector<HeldCommand> held_commands_;          // guarded by mutex_
  std::vector<std::unique_ptr<MediaSet>> media_;    // guarded by mutex_
  std::vector<std::string> notes_;                  // guarded by mutex_
  int call_serial_ = 0;                             // guarded by mutex_

  std::vector<std::string> host_joiners_;           // guarded by mutex_
  std::string host_presenter_;                      // guarded by mutex_
  // Our message exchanges with their joiners; preview requests not yet answered.
  std::map<uint32_t, std::string> preview_exchanges_;  // guarded by mutex_
  uint32_t next_exchange_ = 0x100;                  // guarded by mutex_
  std::vector<PreviewRequest> preview_queue_;       // guarded by mutex_

  // One writer at a time on the message channel.
  std::mutex write_mutex_;
};

}  // namespace qvtest
