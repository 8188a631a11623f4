// The receiver stand-in as a program of its own, for tests that present from
// another process (the shell, the windows). Arguments: --code <login code>
// (default 1234), --probe-code <code> (what a probe must carry; default the
// login code), --reception-port <n> (default drawn), --token <n>, --admin-exist <n>
// (the log-in answer's), --hold-logins 1 (log-ins read and never answered),
// --hold-probes 1 (probes read and never answered), --unfollowed-suspend 1 and
// --unfollowed-resume 1 (suspend or resume jobs answered 0 and never carried out),
// --end-session-after-ms <n> (each session ended in order n ms after its message
// channel opens), --end-session-count <n> (only the first n sessions so),
// --joiner-program <path> (the conference_joiner program: joiners of a real
// conference, whose previews the stand-in serves), --listen-anywhere 1 (every address of
// its network namespace, not only 127.0.0.1). It prints "ports <reception> <channel>" once it
// listens, then answers one line per line read on standard input:
//   host-start [options]        "code <n>": "HostStartFeature" for the desktop
//   peer-start <port> [options] "code <n>": "StartFeature", channels to <port>
//   call <name> [feature]       "code <n>": a command with "FeatureName"
//   job-answer <name> <code>    "ok": the ErrorCode of events for jobs of <name>
//   answer <name> <code>        "ok": the ErrorCode of returns for <name>
//   return <name> <key> <type> <value>   "ok": a value in the returns of <name>
//   admin-exist <n>             "ok": the "AdminExist" of later log-in answers
//   mute <name>                 "ok": commands of <name> get no return
//   job-unanswered <name> <0|1>  "ok": jobs of <name> heard and left unanswered (no
//                               event, nothing done), or answered again
//   hold-job <name> <0|1>       "ok": later jobs of <name> heard and their answers
//                               kept back, or answered at once again
//   answer-held-jobs <name>     "answered <n>": the held jobs of <name> answered now
//                               (and followed) as they would have been
//   hold-command <name> <0|1>   "ok": returns to later commands of <name> kept back
//   answer-held-commands <name>  "answered <n>": their returns sent now
//   push <name> [<key> <type> <value>]...  "ok" or "failed": a receiver command
//   wait-command <name> <n> <ms>  "command yes|no": <n> commands of <name> heard
//   commands <name>             "commands <n>": the commands of <name> heard so far
//   wait-job <name> <n> <ms>    "job yes|no": <n> jobs of <name> heard
//   wait-closed <ms>            "closed yes|no": the peer closed the message
//                               channel (its log-out) within <ms>
//   silent | close              "ok": the faults
//   read-nothing <0|1>          "ok": nothing more read from the peer (message
//                               channel and media sets), so its writes back up;
//                               or read again
//   end-session | reset-session  "ok": the receiver ends the session (EndSession:
//                               in order, or with a reset in the middle of a message)
//   hold-ports                  "ok" or "failed": both ports accept nothing more
//                               (HoldPorts: a connect to them is held in SYN-SENT)
//   cut-message                 "ok": the message channel closed from here, the
//                               session kept (CutMessageChannel)
//   held-connects               "held-connects <n>": connects to the ports held now
//   wait-held-connects <at-least|at-most> <n> <ms>  "held-connects yes|no": that
//                               many connects held (at most: the peer let go of them)
//   hold-logins <0|1>           "ok": later log-ins held unanswered, or answered
//   wait-held <n> <ms>          "held yes|no": <n> log-ins held so far
//   release-held                "ok": the held log-ins' connections closed
//   answer-held                 "ok": the held log-ins answered as they would have been
//   hold-probes <0|1>           "ok": later probes held unanswered, or answered
//   follow-suspend <0|1>        "ok": later suspend jobs answered 0 are followed by
//                               "HostSuspendFeature", or only answered
//   follow-resume <0|1>         "ok": resume jobs likewise ("HostResumeFeature")
//   host-suspend | host-resume  "ok" or "failed": the desktop paused or resumed
//                               now, as a followed job would be (a late one)
//   wait-held-probes <n> <ms>   "held yes|no": <n> probes held so far
//   release-held-probes         "ok": the held probes' connections closed
//   media <set> <ms>            "media yes|no": the set-th media set reads
//   media-closed <set> <ms>     "media-closed yes|no": the peer closed the set-th
//                               media set's channels
//   last-media <set>            "last-media <ns>|none": when the set-th media set
//                               last read a packet (slice or audio), in the
//                               monotonic clock's nanoseconds (steady_clock)
//   packets <n> <ms>            "packets yes|no": slice 0 of the current set
//   pictures <n> <ms>           "pictures <count> <width> <height> clean|faulty":
//                               <n> packets of slice 0, then the set's slice 0
//                               decoded (the last picture's size; faults to stderr)
//   stop-media                  "ok": the current media set's channels closed
//   hid <hex bytes>             "ok" or "failed"
//   state                       "state <accepted> <refused> <jobs> <alive checks>"
//   sessions-ended              "sessions-ended <n>": sessions the stand-in ended
//   probes                      "probes <n>": probes read so far (answered, held or
//                               refused)
//   joiner-add <id>             "ok" or "failed": a joiner of its conference (pushed
//                               as "AddJoiner" while a peer is logged in)
//   joiner-remove <id>          "ok" or "failed": "RemoveJoiner" likewise
//   joiners                     "joiners <id>...": its conference's joiners
//   joiner-start <id> <display>  "ok" or "failed": with --joiner-program, a joiner
//                               program under <id> presenting the X <display>,
//                               logged in to a conference host of the stand-in's
//                               own, then a joiner as joiner-add makes it; a
//                               preview of it asked for in an exchange is that
//                               program's picture of its desktop
//   joiner-preview <id> <w> <h>  "preview <bytes>" or "preview failed": such a picture
//                               asked for here, its JPEG's length
//   wait-presenter <id|-> <ms>  "presenter yes|no": the joiner a "KZ_CMD_Transfer"
//                               started presents ("-": none presents)
//   command-value <name> <key>  "value <type> <value>" of the last command of that
//                               name, or "value none"
//   quit                        ends the program (exit 0; 1 when a joiner program
//                               did not exit 0)
// Nothing it prints carries the login code.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/receiver/ReceiverStandIn.h"
#include "support/receiver/programs/StandInConference.h"

namespace {

constexpr int kProgramCallMs = 20000;

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // The receiver is a box of its own: on a loaded test machine it still answers
  // within the program's bounds, so that a test fails for the program only. The
  // threads made from here on share the raised priority; without the right to
  // raise it (not root) it stays as it was.
  setpriority(PRIO_PROCESS, 0, -5);
  qvtest::ReceiverStandIn::Options options;
  std::string joinerProgram;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--code") options.loginCode = argv[i + 1];
    if (key == "--probe-code") options.probeCode = argv[i + 1];
    if (key == "--reception-port") options.receptionPort = std::stoi(argv[i + 1]);
    if (key == "--listen-anywhere") options.listenAnywhere = std::stoi(argv[i + 1]) != 0;
    if (key == "--token") options.token = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    if (key == "--admin-exist") options.adminExist = std::stoi(argv[i + 1]);
    if (key == "--hold-logins") options.holdLogIns = std::stoi(argv[i + 1]) != 0;
    if (key == "--hold-probes") options.holdProbes = std::stoi(argv[i + 1]) != 0;
    if (key == "--unfollowed-suspend") options.followSuspend = std::stoi(argv[i + 1]) == 0;
    if (key == "--unfollowed-resume") options.followResume = std::stoi(argv[i + 1]) == 0;
    if (key == "--end-session-after-ms") options.endSessionAfterMs = std::stoi(argv[i + 1]);
    if (key == "--end-session-count") options.endSessionCount = std::stoi(argv[i + 1]);
    if (key == "--joiner-program") joinerProgram = argv[i + 1];
  }
  // Outlives the stand-in, whose preview thread asks it.
  std::unique_ptr<qvtest::StandInConference> conference;
  if (!joinerProgram.empty()) {
    conference = std::make_unique<qvtest::StandInConference>(joinerProgram);
    qvtest::StandInConference* real = conference.get();
    options.previewJoiner = [real](const std::string& id) { return real->HasJoiner(id); };
    options.previewSource = [real](const std::string& id, int width, int height, std::string* jpeg) {
      return real->Preview(id, width, height, jpeg);
    };
  }
  qvtest::ReceiverStandIn standIn(options);
  if (!standIn.Start()) {
    std::fprintf(stderr, "stand-in: could not listen: %s\n", standIn.StartProblem().c_str());
    return 2;
  }
  std::cout << "ports " << standIn.ReceptionPort() << " " << standIn.ChannelPort() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") break;
    if (verb == "host-start" || verb == "peer-start") {
      int port = 0;
      if (verb == "peer-start") in >> port;
      uint32_t featureOptions = 0x5;
      in >> featureOptions;
      const auto args = qvtest::ReceiverStandIn::StartArgs("QV_Feature_Desktop", featureOptions);
      const int32_t code = verb == "host-start"
                               ? standIn.StartByHost(args, kProgramCallMs)
                               : standIn.StartByPeer(args, port, kProgramCallMs);
      std::cout << "code " << code << std::endl;
    } else if (verb == "call") {
      std::string name;
      std::string feature = "QV_Feature_Desktop";
      in >> name >> feature;
      qvtest::StandInArgs args;
      args["FeatureName"] = qvtest::StandInText(feature);
      std::cout << "code " << standIn.CallForCode(name, args, kProgramCallMs) << std::endl;
    } else if (verb == "job-answer" || verb == "answer") {
      std::string name;
      int32_t code = 0;
      in >> name >> code;
      verb == "answer" ? standIn.SetAnswer(name, code) : standIn.SetJobAnswer(name, code);
      std::cout << "ok" << std::endl;
    } else if (verb == "return") {
      std::string name;
      std::string key;
      qvtest::StandInValue value;
      in >> name >> key >> value.type >> value.value;
      standIn.SetReturnValue(name, key, value);
      std::cout << "ok" << std::endl;
    } else if (verb == "admin-exist") {
      int adminExist = 0;
      in >> adminExist;
      standIn.SetAdminExist(adminExist);
      std::cout << "ok" << std::endl;
    } else if (verb == "mute") {
      std::string name;
      in >> name;
      standIn.SetUnanswered(name, true);
      std::cout << "ok" << std::endl;
    } else if (verb == "job-unanswered") {
      std::string name;
      int unanswered = 1;
      in >> name >> unanswered;
      standIn.SetJobUnanswered(name, unanswered != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "hold-job" || verb == "hold-command") {
      std::string name;
      int hold = 1;
      in >> name >> hold;
      if (verb == "hold-job") {
        standIn.SetHoldJob(name, hold != 0);
      } else {
        standIn.SetHoldCommand(name, hold != 0);
      }
      std::cout << "ok" << std::endl;
    } else if (verb == "answer-held-jobs" || verb == "answer-held-commands") {
      std::string name;
      in >> name;
      const int answered =
          verb == "answer-held-jobs" ? standIn.AnswerHeldJobs(name) : standIn.AnswerHeldCommands(name);
      std::cout << "answered " << answered << std::endl;
    } else if (verb == "push") {
      std::string name;
      in >> name;
      qvtest::StandInArgs args;
      std::string key;
      qvtest::StandInValue value;
      while (in >> key >> value.type >> value.value) args[key] = value;
      std::cout << (standIn.Push(name, args) ? "ok" : "failed") << std::endl;
    } else if (verb == "wait-command" || verb == "wait-job") {
      std::string name;
      int count = 1;
      int ms = 0;
      in >> name >> count >> ms;
      const bool heard = verb == "wait-job" ? standIn.WaitJob(name, count, ms)
                                            : standIn.WaitCommand(name, count, ms);
      std::cout << (verb == "wait-job" ? "job " : "command ") << (heard ? "yes" : "no")
                << std::endl;
    } else if (verb == "wait-closed") {
      int ms = 0;
      in >> ms;
      std::cout << "closed " << (standIn.WaitMessageChannelClosed(ms) ? "yes" : "no") << std::endl;
    } else if (verb == "stop-media") {
      standIn.StopMedia();
      std::cout << "ok" << std::endl;
    } else if (verb == "silent") {
      standIn.SetSilent(true);
      std::cout << "ok" << std::endl;
    } else if (verb == "read-nothing") {
      int nothing = 1;
      in >> nothing;
      standIn.SetReadingNothing(nothing != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "hold-logins") {
      int hold = 1;
      in >> hold;
      standIn.SetHoldLogIns(hold != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "wait-held") {
      int count = 1;
      int ms = 0;
      in >> count >> ms;
      std::cout << "held " << (standIn.WaitHeldLogIns(count, ms) ? "yes" : "no") << std::endl;
    } else if (verb == "follow-suspend" || verb == "follow-resume") {
      int follow = 1;
      in >> follow;
      verb == "follow-suspend" ? standIn.SetFollowSuspend(follow != 0) : standIn.SetFollowResume(follow != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "host-suspend" || verb == "host-resume") {
      std::cout << (standIn.CarryOutPause(verb == "host-suspend") ? "ok" : "failed") << std::endl;
    } else if (verb == "hold-probes") {
      int hold = 1;
      in >> hold;
      standIn.SetHoldProbes(hold != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "wait-held-probes") {
      int count = 1;
      int ms = 0;
      in >> count >> ms;
      std::cout << "held " << (standIn.WaitHeldProbes(count, ms) ? "yes" : "no") << std::endl;
    } else if (verb == "release-held-probes") {
      standIn.ReleaseHeldProbes();
      std::cout << "ok" << std::endl;
    } else if (verb == "release-held" || verb == "answer-held") {
      verb == "release-held" ? standIn.ReleaseHeldLogIns() : standIn.AnswerHeldLogIns();
      std::cout << "ok" << std::endl;
    } else if (verb == "close") {
      standIn.CloseEverything();
      std::cout << "ok" << std::endl;
    } else if (verb == "hold-ports") {
      std::cout << (standIn.HoldPorts() ? "ok" : "failed") << std::endl;
    } else if (verb == "cut-message") {
      standIn.CutMessageChannel();
      std::cout << "ok" << std::endl;
    } else if (verb == "held-connects") {
      std::cout << "held-connects " << standIn.HeldConnects() << std::endl;
    } else if (verb == "wait-held-connects") {
      std::string bound;
      int count = 0;
      int ms = 0;
      in >> bound >> count >> ms;
      const bool held = (bound == "at-least" || bound == "at-most") &&
                        standIn.WaitHeldConnects(count, bound == "at-least", ms);
      std::cout << "held-connects " << (held ? "yes" : "no") << std::endl;
    } else if (verb == "end-session" || verb == "reset-session") {
      standIn.EndSession(verb == "end-session" ? qvtest::ReceiverStandIn::SessionEnd::kOrderly
                                               : qvtest::ReceiverStandIn::SessionEnd::kResetMidMessage);
      std::cout << "ok" << std::endl;
    } else if (verb == "media") {
      int set = 1;
      int ms = 0;
      in >> set >> ms;
      std::cout << "media " << (standIn.WaitMedia(set, ms) ? "yes" : "no") << std::endl;
    } else if (verb == "media-closed") {
      int set = 1;
      int ms = 0;
      in >> set >> ms;
      std::cout << "media-closed " << (standIn.WaitMediaClosedByPeer(set, ms) ? "yes" : "no") << std::endl;
    } else if (verb == "last-media") {
      int set = 1;
      in >> set;
      const auto last = standIn.LastMediaAt(set);
      if (last.has_value()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(last->time_since_epoch()).count();
        std::cout << "last-media " << ns << std::endl;
      } else {
        std::cout << "last-media none" << std::endl;
      }
    } else if (verb == "packets") {
      size_t count = 0;
      int ms = 0;
      in >> count >> ms;
      qvtest::TestReceiver* media = standIn.Media();
      const bool got = media != nullptr && media->WaitForPackets(0, count, ms);
      std::cout << "packets " << (got ? "yes" : "no") << std::endl;
    } else if (verb == "pictures") {
      size_t count = 0;
      int ms = 0;
      in >> count >> ms;
      qvtest::TestReceiver* media = standIn.Media();
      std::vector<qvtest::DecodedLuma> pictures;
      std::string problems;
      if (media != nullptr && media->WaitForPackets(0, count, ms)) {
        pictures = media->Decode(1, &problems);
      } else {
        problems = "fewer packets than asked for";
      }
      if (!problems.empty()) std::fprintf(stderr, "stand-in: pictures: %s\n", problems.c_str());
      const int width = pictures.empty() ? 0 : pictures.back().width;
      const int height = pictures.empty() ? 0 : pictures.back().height;
      std::cout << "pictures " << pictures.size() << " " << width << " " << height << " "
                << (problems.empty() ? "clean" : "faulty") << std::endl;
    } else if (verb == "hid") {
      std::string hex;
      in >> hex;
      std::cout << (standIn.SendHid(FromHex(hex)) ? "ok" : "failed") << std::endl;
    } else if (verb == "commands") {
      std::string name;
      in >> name;
      size_t count = 0;
      for (const qvtest::StandInCommand& command : standIn.Commands()) count += command.name == name ? 1 : 0;
      std::cout << "commands " << count << std::endl;
    } else if (verb == "probes") {
      std::cout << "probes " << standIn.ProbesRead() << std::endl;
    } else if (verb == "sessions-ended") {
      std::cout << "sessions-ended " << standIn.SessionsEnded() << std::endl;
    } else if (verb == "state") {
      std::cout << "state " << standIn.Accepted() << " " << standIn.Refused() << " "
                << standIn.Jobs().size() << " " << standIn.AliveChecks() << std::endl;
    } else if (verb == "joiner-add" || verb == "joiner-remove") {
      std::string id;
      in >> id;
      const bool done = !id.empty() && (verb == "joiner-add" ? standIn.AddHostJoiner(id)
                                                             : standIn.RemoveHostJoiner(id));
      std::cout << (done ? "ok" : "failed") << std::endl;
    } else if (verb == "joiner-start") {
      std::string id;
      std::string display;
      in >> id >> display;
      const bool done = conference != nullptr && !id.empty() && conference->AddJoiner(id, display) &&
                        standIn.AddHostJoiner(id);
      std::cout << (done ? "ok" : "failed") << std::endl;
    } else if (verb == "joiner-preview") {
      std::string id;
      int width = 0;
      int height = 0;
      in >> id >> width >> height;
      std::string jpeg;
      const bool got = conference != nullptr && conference->Preview(id, width, height, &jpeg);
      std::cout << "preview " << (got ? std::to_string(jpeg.size()) : std::string("failed")) << std::endl;
    } else if (verb == "joiners") {
      std::cout << "joiners";
      for (const std::string& id : standIn.HostJoiners()) std::cout << " " << id;
      std::cout << std::endl;
    } else if (verb == "wait-presenter") {
      std::string id;
      int ms = 0;
      in >> id >> ms;
      const bool presents = standIn.WaitHostPresenter(id == "-" ? std::string() : id, ms);
      std::cout << "presenter " << (presents ? "yes" : "no") << std::endl;
    } else if (verb == "command-value") {
      std::string name;
      std::string key;
      in >> name >> key;
      std::string answer = "value none";
      for (const qvtest::StandInCommand& command : standIn.Commands()) {
        if (command.name != name) continue;
        const auto found = command.values.find(key);
        answer = found == command.values.end() ? "value none"
                                               : "value " + found->second.type + " " + found->second.value;
      }
      std::cout << answer << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  standIn.Stop();
  // A joiner program that did not end cleanly fails the program's exit.
  if (conference != nullptr && !conference->Stop()) return 1;
  return 0;
}
