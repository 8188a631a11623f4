// A PulseAudio server of the test's own: started with a private home and runtime
// folder under a temporary folder, no default script, no shared memory, and only
// what the test needs: two null sinks and the native protocol on a socket in that
// folder (anonymous access). Its sinks, in load order:
//   "speakers" (description "Built-in Output"): the default sink, its monitor the
//              default source;
//   "sfloop"   (description "Soundflower (2ch)"): the loopback device (unless
//              Options::soundflower is false).
// Both 2 channels at kRate. With Options::sineRate a third, input-only device
// follows: a mono sine source "mic" (description "Sine source at <Hz> Hz") at that
// rate, the microphone of the tests. The destructor stops the server by its PID and
// removes the folder. Start answers null, with the reason, when pulseaudio is not
// installed or does not answer within kStartTimeoutMs: tests skip.
//
// The test process's PulseAudio client keeps its cookie in that folder too
// (PULSE_COOKIE is set on first use), so nothing is written to the real home.
//
// Threading: one test thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace qvtest {

struct PulseAudioServerOptions {
  // Rate of the sine source; 0: none.
  unsigned sineRate = 0;
  unsigned sineHz = 1000;
  // Whether the loopback sink "sfloop" is loaded.
  bool soundflower = true;
};

class PulseAudioServer {
 public:
  // A bound for a loaded machine.
  static constexpr int kStartTimeoutMs = 30000;
  static constexpr int kStopTimeoutMs = 5000;
  static constexpr unsigned kRate = 48000;

  using Options = PulseAudioServerOptions;

  static std::unique_ptr<PulseAudioServer> Start(std::string* why,
                                                 const Options& options = Options());
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // "unix:<folder>/native", for the client library.
  const std::string& server() const { return server_; }
  pid_t pid() const { return pid_; }

 private:
  PulseAudioServer(pid_t pid, std::string folder, std::string server)
      : pid_(pid), folder_(std::move(folder)), server_(std::move(server)) {}

  pid_t pid_;
  std::string folder_;
  std::string server_;
};

}  // namespace qvtest
