/*
 * Runs a private PulseAudio daemon for a test. Start makes a temporary folder, builds the command
 * line from the options, spawns the process and then polls its Unix socket until a connection
 * succeeds, the process exits or the time runs out. The returned object owns both process and
 * folder, and its destructor disposes of them in that order.
 */
#include "support/platform/PulseAudioServer.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/platform/ServerProcess.h"

namespace qvtest {

namespace {

bool PulseSocketAnswers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path stays terminated; a longer path
  // is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<PulseAudioServer> PulseAudioServer::Start(std::string* why,
                                                         const Options& options) {
  const std::string binary = FindServerProgram("pulseaudio");
  if (binary.empty()) {
    *why = "pulseaudio is not installed (apt-get install pulseaudio)";
    return nullptr;
  }
  // mkdtemp replaces the X's in place, so this must be a writable array, and it holds the folder's
  // real name afterwards.
  char pattern[] = "/tmp/qv-pulse.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  const std::string folder = pattern;
  std::filesystem::create_directories(folder + "/home");
  std::filesystem::create_directories(folder + "/run");
  // Our own client's cookie stays in the folder (the library would make one in $HOME).
  setenv("PULSE_COOKIE", (folder + "/cookie").c_str(), 1);

  const std::string socket_path = folder + "/native";
  const std::string rate = std::to_string(kRate);
  std::vector<std::string> args = {
      binary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
      "--disable-shm=yes", "--system=no", "--log-target=stderr",
      "--load=module-null-sink sink_name=speakers rate=" + rate +
          " channels=2 sink_properties='device.description=\"Built-in Output\"'"};
  if (options.soundflower) {
    args.push_back("--load=module-null-sink sink_name=sfloop rate=" + rate +
                   " channels=2 sink_properties='device.description=\"Soundflower (2ch)\"'");
  }
  // Before the protocol: once the socket answers, every device exists.
  if (options.sineRate != 0) {
    args.push_back("--load=module-sine-source source_name=mic rate=" +
                   std::to_string(options.sineRate) +
                   " frequency=" + std::to_string(options.sineHz));
  }
  args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder + "/home",
                                  "XDG_RUNTIME_DIR=" + folder + "/run",
                                  "XDG_CONFIG_HOME=" + folder + "/home/.config"};
  const pid_t pid = SpawnServerProcess(std::move(args), &env, -1);
  if (pid < 0) {
    // No server object exists yet to clean up, so the folder is removed here.
    std::filesystem::remove_all(folder);
    *why = "fork failed";
    return nullptr;
  }
  // From here on the object owns the process and the folder, so the early return below cleans up
  // through the destructor.
  std::unique_ptr<PulseAudioServer> server(
      new PulseAudioServer(pid, folder, "unix:" + socket_path));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (!PulseSocketAnswers(socket_path)) {
    // waitpid with WNOHANG gives 0 while the child runs and its PID once it has exited, which ends
    // the wait before the deadline.
    if (std::chrono::steady_clock::now() >= deadline ||
        waitpid(pid, nullptr, WNOHANG) == pid) {
      *why = "pulseaudio did not start within " + std::to_string(kStartTimeoutMs) + " ms";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return server;
}

PulseAudioServer::~PulseAudioServer() {
  // The server goes first, since its socket and home are in the folder. The error_code overload
  // then keeps a failed removal from throwing out of the destructor.
  StopServerProcess(pid_, kStopTimeoutMs);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace qvtest
