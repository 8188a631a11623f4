// What the multi-process conference test and its joiner program share: the name of
// the LAN domain both log in to (LanTestOptions with a short keep-alive, so a
// joiner that vanishes is noticed at once) and the joiner's line protocol.
//
// The joiner program (conference_joiner --port=<host reception port>
// --id=<joiner id> --deadline-ms=<ms> [--display=<X display>]) reads commands on
// standard input, one a line, words apart by one space ("-" for an empty word),
// and answers each on standard output:
//   "login <user> <code>"                 -> "connected <Connect's result>"
//   "attributes <role> <name> <password>" -> "attributes <ErrorCode> <FirstAuth 0/1>",
//                                            or "attributes refused" when the
//                                            command was not taken
//   "start|stop|suspend|resume <feature>" -> "<the same word> <ErrorCode>" of the GUI
//                                            command's return, or "<word> refused"
//   "pictures <count>"                    -> "pictures <decoded> <width> <height>
//                                            <black quadrant 0/1>" once its consumer
//                                            decoded <count> pictures (or the bound
//                                            passed), "pictures failed" when its
//                                            receiver failed
//   "exchange <joiner id>"                -> "exchange <ErrorCode> <message exchange id>
//                                            <data exchange id>" of the GUI's opening
//                                            of both with that joiner, or "exchange
//                                            refused"
//   "preview <width> <height>"            -> "preview <ErrorCode> <width> <height>
//                                            <black quadrant 0/1>": the peer of the
//                                            last exchange asked (in the message
//                                            exchange) for a picture of its desktop,
//                                            sent framed to a receive ticket of ours
//                                            through the data exchange and decoded;
//                                            "preview failed" when none came whole
//   "preview-bytes <width> <height>"      -> "preview-bytes 0 <the picture in hex>" as
//                                            "preview" asks for and reads it (not
//                                            decoded), "preview-bytes <ErrorCode>"
//                                            for a refusal, or "preview-bytes failed"
//   "mode <n> [<width> <height>]"         -> "mode <ErrorCode>" of the return of the
//                                            GUI's stream-mode command for its
//                                            desktop, or "mode refused"
//   "quit"                                -> ends the session and exits 0
// Unasked, from the threads that see them: "feature <name> <state>" for each
// feature status its GUI delegate hears (1002 running, 1005 suspended, 1007 gone,
// ...) and "checkpoint <value>" for each checkpoint notification.
// It writes "ended" once its session ended without being asked, and then exits 0;
// it exits 3 after its deadline and 0 at the end of its input. Secrets travel
// only on standard input; the program logs every line, the most detailed
// included, to standard error.
//
// With --display it presents that X display (made $DISPLAY before any desktop
// exists); the sound stays as the test's environment says (PULSE_SERVER). It runs
// the features' operations on a worker standing in for the user interface's
// thread ("GUIThreadExecutor") and shows the peer's desktop through the recording
// consumer ("VideoStreamer_Consumer"), which decodes what arrives.
#pragma once

#include "lan/QVLanDomainOptions.h"
#include "support/lan/LanTestEnvironment.h"

namespace conference_lan_joiner {

inline constexpr char kDomainName[] = "LiveDomain_Lan_ConferenceTest";
inline constexpr char kDomainNotification[] = "ConferenceLanTest_DomainStatus";

inline constexpr char kLogin[] = "login";
inline constexpr char kConnected[] = "connected";
inline constexpr char kAttributes[] = "attributes";
inline constexpr char kRefused[] = "refused";
inline constexpr char kQuit[] = "quit";
inline constexpr char kEnded[] = "ended";
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kSuspend[] = "suspend";
inline constexpr char kResume[] = "resume";
inline constexpr char kPictures[] = "pictures";
inline constexpr char kFailed[] = "failed";
inline constexpr char kFeature[] = "feature";
inline constexpr char kCheckpoint[] = "checkpoint";
inline constexpr char kExchange[] = "exchange";
inline constexpr char kPreview[] = "preview";
inline constexpr char kPreviewBytes[] = "preview-bytes";
inline constexpr char kMode[] = "mode";
// The exit status after the deadline.
inline constexpr int kDeadlineExit = 3;

// LanTestOptions with keep-alive checks every 200 ms and a channel recovered after
// 2 s of silence, so a joiner whose session the host ended notices within about
// 2 s (its recovery is refused at once). A process stalled on a loaded machine
// must not end a live session: the passive side gives a silent peer 12 s (the
// product: 24 s) and the recovering side waits 8 s for the answer to its new
// channel. No test waits for either: a peer that ends closes its channel, which
// is noticed at once.
inline QVLanDomainOptions DomainOptions() {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.channelAnswerReadMs = 8000;
  options.transporter.aliveCheckMs = 200;
  options.transporter.overDelayMs = 1000;
  options.transporter.recoverMs = 2000;
  options.transporter.passiveCloseMs = 12000;
  options.transporter.messageCompleteMs = 2000;
  options.transporter.sendTimeoutSeconds = 2;
  options.transporter.syncSendGraceMs = 2000;
  return options;
}

}  // namespace conference_lan_joiner
