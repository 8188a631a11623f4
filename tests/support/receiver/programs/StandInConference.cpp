/*
 * Runs a conference host inside this process and drives child joiner programs over their standard
 * streams, so that a picture of a joiner's desktop can be fetched as JPEG bytes. The first joiner
 * added brings up the player and its listening port; each child then logs in, waits to be
 * registered and takes a role. One extra child, the administrator, opens an exchange with a joiner
 * and returns its preview as hex text. One mutex covers the host and the children through these
 * long conversations, while a second guards only the set of ids. Stopping ends the children before
 * the host they are logged in to.
 */
#include "support/receiver/programs/StandInConference.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <utility>

#include "base/Thread.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceHost.h"
#include "conference/programs/ConferenceLanJoiner.h"
#include "core/QVObj.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanHosting.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/player/HostingStart.h"

namespace qvtest {

namespace {

namespace joiner = conference_lan_joiner;

lantest::LanOptionsDomainFactory g_DomainFactory(joiner::kDomainName, joiner::DomainOptions);

// The host's account and administrator password: test values, never printed.
constexpr char kUser[] = "standin";
constexpr char kCode[] = "standin-conf-5521";
constexpr char kAdminPassword[] = "standin-adm-7730";
// The administrator joiner's own id.
constexpr char kAdminId[] = "StandIn_Administrator";
// A joiner gives up by itself this long after its start: beyond any road.
constexpr int kJoinerDeadlineMs = 30 * kLongWaitMs;
// A login sets up the channels; a preview takes a remote call, a capture and the
// data exchange, each on a loaded machine.
constexpr int kLoginWaitMs = 3 * kLongWaitMs;
// With L for kLongWaitMs, Preview waits up to 8L for an exchange and 12L for the picture, 20L
// together, which stays below the 30L a joiner lives.
constexpr int kCommandWaitMs = 4 * kLongWaitMs;

// Lower-case hex only: 'c' gives 12, while 'C' gives -1 and makes Preview fail.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// A joiner child and the lines it said that were not yet taken.
struct StandInConference::Child {
  Child(const std::string& program, const std::vector<std::string>& args, std::string joinerId)
      : id(std::move(joinerId)), process(program, args) {}

  // The rest of the next line that is |word| or starts with |word| and a space;
  // lines said unasked ("feature ...", "checkpoint ...") are passed over.
  bool Ask(const std::string& line, const std::string& word, int ms, std::string* rest) {
    if (!process.Send(line)) return false;
    Stopwatch watch;
    for (;;) {
      // The limit covers the whole wait, not each line: with 1000 ms given and an unasked line
      // after 300, the next read gets 700.
      const int left = static_cast<int>(ms - watch.ElapsedMs());
      std::string said;
      if (left <= 0 || !process.ReadLine(&said, left)) return false;
      // The space keeps longer words apart: for the word "abc", "abc 0 x" yields "0 x" and "abc"
      // yields an empty rest, but "abcd" is passed over.
      if (said == word || said.rfind(word + " ", 0) == 0) {
        *rest = said.size() > word.size() ? said.substr(word.size() + 1) : "";
        return true;
      }
    }
  }

  const std::string id;
  ChildProcess process;
};

StandInConference::StandInConference(std::string joinerProgram) : program_(std::move(joinerProgram)) {}

// After an explicit Stop this second one finds no child and no player, so it does nothing.
StandInConference::~StandInConference() { Stop(); }

bool StandInConference::StartHost() {
  // A player that exists means a start was already tried; later calls only report whether it got a
  // port, until Stop drops the player.
  if (player_ != nullptr) return port_ > 0;
  // Standard error only, never a log file of the user's.
  QVPlayerConfiguration::GetInstance();
  PostSetting(kQVPlayerConfigLogFile, QVObj(""));
  // StartChild logs in with these same two constants, so host and children must keep sharing them.
  PostSetting(kQVDesktopUserName, QVObj(kUser));
  PostSetting(kQVDesktopPassword, QVObj(kCode));
  PBCConferenceServiceConfiguration::GetInstance();
  PostSetting(kQVConferenceAdminSecondPassword, QVObj(kAdminPassword));
  exec_ = std::make_unique<talk_base::Thread>();
  player_ = std::make_unique<QVPlayer>();
  if (!player_->InitAndStart(exec_.get())) {
    std::fprintf(stderr, "stand-in: the conference host did not start\n");
    return false;
  }
  port_ = lantest::StartLanHosting(player_.get(),
                                   {joiner::kDomainName, "host", "", joiner::kDomainNotification})
              .port;
  if (port_ <= 0) std::fprintf(stderr, "stand-in: the conference host does not listen\n");
  return port_ > 0;
}

// Needs mutex_ held and a port from StartHost. Login, registration and role must succeed in that
// order; a failure at any of them returns null and destroys the child.
std::unique_ptr<StandInConference::Child> StandInConference::StartChild(const std::string& joinerId,
                                                                        const std::string& display,
                                                                        int role) {
  std::vector<std::string> args = {"--port=" + std::to_string(port_), "--id=" + joinerId,
                                   "--deadline-ms=" + std::to_string(kJoinerDeadlineMs)};
  if (!display.empty()) args.push_back("--display=" + display);
  auto child = std::make_unique<Child>(program_, args, joinerId);
  std::string rest;
  if (!child->process.started() ||
      !child->Ask(std::string(joiner::kLogin) + " " + kUser + " " + kCode, joiner::kConnected,
                  kLoginWaitMs, &rest) ||
      rest != "0") {
    std::fprintf(stderr, "stand-in: joiner %s did not log in (%s)\n", joinerId.c_str(), rest.c_str());
    return nullptr;
  }
  // Registered by the host before its role is set; a role of 2 claims the
  // administrator's place with the host's password.
  QVConferenceHost* host = QVConferenceHost::GetInstance();
  if (!WaitUntil([&] { return host->IsJoinerExist(joinerId); }, kLoginWaitMs)) {
    std::fprintf(stderr, "stand-in: the host never registered joiner %s\n", joinerId.c_str());
    return nullptr;
  }
  // The "-" fills the password's place for other roles, so the line keeps its number of fields:
  // role 1 for joiner a ends in "1 a -".
  const std::string attributes = std::string(joiner::kAttributes) + " " + std::to_string(role) + " " +
                                 joinerId + " " + (role == 2 ? kAdminPassword : "-");
  if (!child->Ask(attributes, joiner::kAttributes, kCommandWaitMs, &rest) || rest.rfind("0 ", 0) != 0) {
    std::fprintf(stderr, "stand-in: joiner %s refused its role (%s)\n", joinerId.c_str(), rest.c_str());
    return nullptr;
  }
  return child;
}

bool StandInConference::AddJoiner(const std::string& joinerId, const std::string& display) {
  std::lock_guard<std::mutex> lock(mutex_);
  // StartHost comes last, so a refused id never brings the host up. The administrator's id is
  // reserved because its own child logs in under it.
  if (joinerId.empty() || joinerId == kAdminId || joiners_.count(joinerId) != 0 || !StartHost()) {
    return false;
  }
  std::unique_ptr<Child> child = StartChild(joinerId, display, 1);
  if (child == nullptr) return false;
  joiners_[joinerId] = std::move(child);
  {
    std::lock_guard<std::mutex> ids(ids_mutex_);
    ids_.insert(joinerId);
  }
  // The administrator that asks for pictures, ready before the first is wanted.
  if (admin_ == nullptr) admin_ = StartChild(kAdminId, std::string(), 2);
  return admin_ != nullptr;
}

// Takes only the ids' mutex, so the caller does not wait behind an AddJoiner or Preview that holds
// mutex_ for many seconds.
bool StandInConference::HasJoiner(const std::string& joinerId) {
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return ids_.count(joinerId) != 0;
}

bool StandInConference::Preview(const std::string& joinerId, int width, int height, std::string* jpeg) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (joiners_.count(joinerId) == 0 || width <= 0 || height <= 0) return false;
  // AddJoiner can fail on the administrator alone and still keep its joiner, so the start is tried
  // again here.
  if (admin_ == nullptr) {
    admin_ = StartChild(kAdminId, std::string(), 2);
    if (admin_ == nullptr) return false;
  }
  std::string rest;
  // An exchange is kept between calls: previews of a, a, b open one for a, reuse it, then open one
  // for b. The name is cleared first, so a failed attempt is not taken for an open exchange.
  if (adminPeer_ != joinerId) {
    adminPeer_.clear();
    if (!admin_->Ask(std::string(joiner::kExchange) + " " + joinerId, joiner::kExchange, 2 * kCommandWaitMs,
                     &rest) ||
        rest.rfind("0 ", 0) != 0) {
      std::fprintf(stderr, "stand-in: no exchange with joiner %s (%s)\n", joinerId.c_str(), rest.c_str());
      return false;
    }
    adminPeer_ = joinerId;
  }
  const std::string ask =
      std::string(joiner::kPreviewBytes) + " " + std::to_string(width) + " " + std::to_string(height);
  if (!admin_->Ask(ask, joiner::kPreviewBytes, 3 * kCommandWaitMs, &rest) || rest.rfind("0 ", 0) != 0) {
    // Cut to 40 characters, since a reply can carry a whole picture in hex.
    std::fprintf(stderr, "stand-in: no preview of joiner %s (%s)\n", joinerId.c_str(),
                 rest.substr(0, 40).c_str());
    return false;
  }
  // Drops the leading "0 ": from "0 ffd8" the hex is "ffd8", decoded to the bytes 255 and 216.
  const std::string hex = rest.substr(2);
  // An even length also keeps hex[i + 1] inside the string below.
  if (hex.size() % 2 != 0) return false;
  jpeg->clear();
  jpeg->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = Digit(hex[i]);
    const int low = Digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    jpeg->push_back(static_cast<char>(high << 4 | low));
  }
  return !jpeg->empty();
}

bool StandInConference::Stop() {
  {
    // Released before mutex_ is taken: AddJoiner locks the ids while holding mutex_, so holding
    // both here in the opposite order could deadlock.
    std::lock_guard<std::mutex> ids(ids_mutex_);
    ids_.clear();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Each child ends its session and exits 0 at "quit" (its sanitizers' verdict
  // included); the pid's end follows in every case (ChildProcess).
  bool clean = true;
  auto end = [&clean](Child* child) {
    if (child == nullptr || !child->process.started()) return;
    int status = -1;
    if (!child->process.Send(joiner::kQuit) || !child->process.WaitExit(3 * kLongWaitMs, &status) ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "stand-in: joiner %s did not end cleanly (status %d):\n%s\n", child->id.c_str(), status,
                   child->process.Log().c_str());
      clean = false;
    }
  };
  end(admin_.get());
  admin_.reset();
  for (auto& [id, child] : joiners_) end(child.get());
  joiners_.clear();
  if (player_ != nullptr) {
    player_->StopService();
    // exec_ still runs while the playback controllers go away; running out of time here does not
    // change the result.
    WaitUntil([this] { return player_->GetPlaybackControllers().empty(); });
    exec_->Stop();
    // The player was given a raw pointer to exec_, so it is destroyed first.
    player_.reset();
    exec_.reset();
  }
  return clean;
}

}  // namespace qvtest
