// The joiner of the multi-process conference test: a player of its own that logs
// in to a conference host over the LAN domain as "PBC_ConferenceService", sets its
// attributes, starts, stops, suspends and resumes features when told and reports
// what its GUI delegate, the checkpoints and its consumer see. The line protocol
// is in ConferenceLanJoiner.h.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "conference/CSCommandNames.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/programs/ConferenceLanJoiner.h"
#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerConfiguration.h"
#include "services/DataService.h"
#include "services/QVDataHandler.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/media/H264SliceDecoder.h"
#include "support/media/JpegPictureDecoder.h"
#include "support/receiver/RecordingConsumer.h"

namespace {

namespace joiner = conference_lan_joiner;
using Clock = std::chrono::steady_clock;

constexpr int32_t kJoinerDeviceType = 5;

lantest::LanOptionsDomainFactory g_DomainFactory(joiner::kDomainName, joiner::DomainOptions);

// A GUI command's return may take a remote call, the channels and a restart.
constexpr int kCommandWaitMs = 4 * qvtest::kLongWaitMs;

struct Arguments {
  int port = 0;
  std::string id;
  int deadline_ms = 0;
  std::string display;
};

bool ParseArguments(int argc, char** argv, Arguments* out) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0) {
      out->port = std::atoi(arg.c_str() + 7);
    } else if (arg.rfind("--id=", 0) == 0) {
      out->id = arg.substr(5);
    } else if (arg.rfind("--deadline-ms=", 0) == 0) {
      out->deadline_ms = std::atoi(arg.c_str() + 14);
    } else if (arg.rfind("--display=", 0) == 0) {
      out->display = arg.substr(10);
    } else {
      return false;
    }
  }
  return out->port > 0 && !out->id.empty() && out->deadline_ms > 0;
}

// Lines come from the command loop and, unasked, from the threads that report.
void Answer(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Says what the controller's GUI delegate hears; every feature may start.
class ReportingDelegate : public QVPBCGUIDelegate {
 public:
  bool CanFeatureStart(const std::string&) override { return true; }
  void OnFeatureStatusChanged(const std::string& name, void*, int state, Map&) override {
    Answer(std::string(joiner::kFeature) + " " + name + " " + std::to_string(state));
  }
  void OnPBCStatusChanged(void*, int, Map&) override {}
};

// Says every checkpoint while it lives.
class CheckpointReporter : public QVNotification {
 public:
  CheckpointReporter() { DefaultNotificationManager()->AddObserver(kNotificationCheckPoints, this); }
  ~CheckpointReporter() override {
    DefaultNotificationManager()->RemoveObserver(kNotificationCheckPoints, this);
  }
  CheckpointReporter(const CheckpointReporter&) = delete;
  CheckpointReporter& operator=(const CheckpointReporter&) = delete;

  void OnNotification(const std::string&, Map& info) override {
    auto it = info.find("CHECKPOINT");
    const int value = it != info.end() && it->second.IsInteger() ? it->second.ToInt32() : -1;
    Answer(std::string(joiner::kCheckpoint) + " " + std::to_string(value));
  }
};

// The user interface's thread for the features' operations, while it lives.
class GuiWorker {
 public:
  GuiWorker() { DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_); }
  ~GuiWorker() { DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_); }
  GuiWorker(const GuiWorker&) = delete;
  GuiWorker& operator=(const GuiWorker&) = delete;

 private:
  qvtest::WorkerExecutor worker_;
};

// The GUI commands of the feature lines.
const std::map<std::string, const char*>& FeatureCommands() {
  static const std::map<std::string, const char*> commands = {
      {joiner::kStart, kCmdStartFeature},
      {joiner::kStop, kCmdStopFeature},
      {joiner::kSuspend, kCmdSuspendFeature},
      {joiner::kResume, kCmdResumeFeature},
  };
  return commands;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word == "-" ? std::string() : word);
  return words;
}

// ---- Desktop previews through an exchange ----

// A picture's framing names its length first; nothing this program asks for comes
// near this.
constexpr uint64_t kMaxPreviewBytes = 4u << 20;

// A receive ticket of the controller's data service that reads one framed picture:
// an 8-byte big-endian length in a packet of its own, then the pieces.
class PreviewTicket : public QVDataHandler {
 public:
  explicit PreviewTicket(DataService* data) : data_(data) {
    ticket_ = data_ != nullptr ? data_->OpenReceiveTicket(0, this) : 0;
  }
  ~PreviewTicket() override {
    if (ticket_ != 0) data_->CloseReceiveTicket(ticket_);
  }
  PreviewTicket(const PreviewTicket&) = delete;
  PreviewTicket& operator=(const PreviewTicket&) = delete;

  unsigned ticket() const { return ticket_; }

  void OnDataEvent(unsigned, int event, unsigned char* data, unsigned length, int) override {
    if (event != QVDataHandler::kEventDataReceived || data == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    if (!framed_) {
      if (length != 8) return Fail("a length packet of " + std::to_string(length) + " bytes");
      for (unsigned i = 0; i < 8; ++i) expected_ = (expected_ << 8) | data[i];
      if (expected_ > kMaxPreviewBytes) return Fail("a length of " + std::to_string(expected_));
      framed_ = true;
    } else {
      if (length > expected_ - picture_.size()) return Fail("more than the length said");
      picture_.insert(picture_.end(), data, data + length);
    }
    if (picture_.size() == expected_) Finish(true);
  }

  // The picture once whole; false when the framing broke or |ms| passed.
  bool Wait(int ms, std::vector<uint8_t>* picture) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
      return false;
    }
    *picture = picture_;
    return good_;
  }

 private:
  void Fail(const std::string& what) {
    LOG(LS_ERROR) << "conference joiner: preview framing broken: " << what;
    Finish(false);
  }
  void Finish(bool good) {
    done_ = true;
    good_ = good;
    changed_.notify_all();
  }

  DataService* const data_;
  unsigned ticket_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool framed_ = false;  // the fields below guarded by mutex_
  uint64_t expected_ = 0;
  std::vector<uint8_t> picture_;
  bool done_ = false;
  bool good_ = false;
};

int32_t ErrorCodeOf(const Map& values) {
  auto code = values.find(kQVSErrorCodeKey);
  return code != values.end() && code->second.IsInteger() ? code->second.ToInt32() : 12345;
}

uint32_t ExchangeIdOf(const Map& values, const char* key) {
  auto id = values.find(key);
  if (id == values.end() || !id->second.IsInteger()) return 0;
  const int64_t value = id->second.ToInt64();
  return value > 0 && value <= 0xFFFFFFFFll ? static_cast<uint32_t>(value) : 0;
}

class Joiner {
 public:
  explicit Joiner(const Arguments& args) : args_(args) {}

  bool Start() {
    if (!player_.InitAndStart(&exec_)) return false;
    // Every line, the most detailed included, for the test's look for secrets.
    talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
    // What the product's shell sets: this computer's device type (a computer).
    player_.GetBulletinBoard()->m_DeviceType = kJoinerDeviceType;
    player_.LoginDomain(joiner::kDomainName, "joiner", "", joiner::kDomainNotification);
    domain_ = player_.GetDomain(joiner::kDomainName, joiner::kDomainNotification);
    return domain_ != nullptr;
  }

  // Ends the session (when there is one) and the player; bounded.
  void Stop() {
    if (controller_ != nullptr && !ended_) {
      player_.Disconnect(controller_);
      qvtest::WaitUntil([this] { return player_.GetPlaybackControllers().empty(); });
    }
    controller_ = nullptr;
    exec_.Stop();
  }

  void Login(const std::string& user, const std::string& code) {
    BelongingsRecord record;
    record.m_Name = "conference host";
    record.m_Address = "127.0.0.1";
    record.m_Port = args_.port;
    record.m_UserName = user;
    record.m_Password = code;
    record.m_OwnerID = args_.id;
    record.m_WantedFeature = kQVFeature_ConferenceInfo;
    record.m_DiscoveringState = 1;
    record.DomainHandle = domain_;
    QVPlaybackController* controller = nullptr;
    const int result = player_.Connect(record, kPBCConferenceServiceName, &controller);
    if (result == 0) {
      controller_ = controller;
      controller_->SetGUIDelegate(&delegate_);
    }
    Answer(std::string(joiner::kConnected) + " " + std::to_string(result));
  }

  void SetAttributes(int32_t role, const std::string& name, const std::string& password) {
    Map args;
    args[kArgRoleType] = QVObj(role);
    args[kArgUserName] = QVObj(name);
    args[kArgPassword] = QVObj(password);
    const size_t before = returns_.Returns().size();
    if (controller_ == nullptr || ended_ ||
        !controller_->Command(kCmdSetAttributes, args, &returns_) ||
        !returns_.WaitFor(before + 1)) {
      Answer(std::string(joiner::kAttributes) + " " + joiner::kRefused);
      return;
    }
    Map values = returns_.Returns()[before].values;
    auto code = values.find(kQVSErrorCodeKey);
    auto first = values.find(kArgFirstAuth);
    Answer(std::string(joiner::kAttributes) + " " +
           std::to_string(code != values.end() ? code->second.ToInt32() : 12345) + " " +
           (first != values.end() && first->second.ToBool() ? "1" : "0"));
  }

  // "start", "stop", "suspend" or "resume" (|word|) of the feature |name| as the
  // user interface orders it; answers the return's "ErrorCode".
  void FeatureCommand(const std::string& word, const std::string& name) {
    Map args;
    args[kArgFeatureName] = QVObj(name);
    const size_t before = returns_.Returns().size();
    if (controller_ == nullptr || ended_ ||
        !controller_->Command(FeatureCommands().at(word), args, &returns_) ||
        !returns_.WaitFor(before + 1, kCommandWaitMs)) {
      Answer(word + " " + joiner::kRefused);
      return;
    }
    Map values = returns_.Returns()[before].values;
    auto code = values.find(kQVSErrorCodeKey);
    Answer(word + " " + std::to_string(code != values.end() ? code->second.ToInt32() : 12345));
  }

  // The GUI's stream-mode command for the desktop: "mode <n> [w h]"; answers the
  // return's "ErrorCode".
  void StreamMode(const std::vector<std::string>& words) {
    Map args;
    args["Mode"] = QVObj(static_cast<int32_t>(std::atoi(words[1].c_str())));
    args["FeatureID"] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
    if (words.size() == 4) {
      args["Width"] = QVObj(static_cast<int32_t>(std::atoi(words[2].c_str())));
      args["Height"] = QVObj(static_cast<int32_t>(std::atoi(words[3].c_str())));
    }
    const size_t before = returns_.Returns().size();
    if (controller_ == nullptr || ended_ ||
        !controller_->Command(kCmdSetStreamMode, args, &returns_) ||
        !returns_.WaitFor(before + 1, kCommandWaitMs)) {
      Answer(std::string(joiner::kMode) + " " + joiner::kRefused);
      return;
    }
    Map values = returns_.Returns()[before].values;
    auto code = values.find(kQVSErrorCodeKey);
    Answer(std::string(joiner::kMode) + " " +
           std::to_string(code != values.end() ? code->second.ToInt32() : 12345));
  }

  // Once the consumer decoded |count| pictures all told (or the bound passed).
  void Pictures(int count) {
    qvtest::ConsumerRecord& record = consumer_.record();
    record.WaitForPictures(count, 2 * qvtest::kLongWaitMs);
    if (!record.Failure().empty()) {
      LOG(LS_ERROR) << "conference joiner: the consumer failed: " << record.Failure();
      Answer(std::string(joiner::kPictures) + " " + joiner::kFailed);
      return;
    }
    const qvtest::DecodedLuma last = record.LastPicture();
    Answer(std::string(joiner::kPictures) + " " + std::to_string(record.Pictures()) + " " +
           std::to_string(last.width) + " " + std::to_string(last.height) + " " +
           (qvtest::ShowsBlackQuadrant(last) ? "1" : "0"));
  }

  // Opens a message and a data exchange with |peer| as the user interface asks
  // for one; answers the return's "ErrorCode" and both ids.
  void Exchange(const std::string& peer) {
    Map args;
    args["ExchangeType"] = QVObj(uint32_t{0});
    args["JoinerCount"] = QVObj(uint32_t{1});
    args["JoinerID_0"] = QVObj(peer);
    const size_t before = returns_.Returns().size();
    if (controller_ == nullptr || ended_ ||
        !controller_->Command(kCmdOpenMsgDataExchange, args, &returns_) ||
        !returns_.WaitFor(before + 1, kCommandWaitMs)) {
      Answer(std::string(joiner::kExchange) + " " + joiner::kRefused);
      return;
    }
    const Map values = returns_.Returns()[before].values;
    msgExchange_ = ExchangeIdOf(values, "MsgExchangeID");
    dataExchange_ = ExchangeIdOf(values, "DataExchangeID");
    Answer(std::string(joiner::kExchange) + " " + std::to_string(ErrorCodeOf(values)) + " " +
           std::to_string(msgExchange_) + " " + std::to_string(dataExchange_));
  }

  // Asks the peer of the last exchange for a |width| x |height| picture of its
  // desktop, sent to a receive ticket of ours through the data exchange.
  void Preview(int width, int height) {
    int32_t code = 0;
    std::vector<uint8_t> jpeg;
    qvtest::DecodedJpeg decoded;
    if (!FetchPreview(width, height, &code, &jpeg)) {
      Answer(std::string(joiner::kPreview) + " " + joiner::kFailed);
      return;
    }
    if (code != 0) {
      Answer(std::string(joiner::kPreview) + " " + std::to_string(code) + " 0 0 0");
      return;
    }
    if (!qvtest::DecodeJpeg(jpeg, &decoded) ||
        decoded.y.size() != static_cast<size_t>(decoded.width) * decoded.height) {
      Answer(std::string(joiner::kPreview) + " " + joiner::kFailed);
      return;
    }
    const qvtest::DecodedLuma luma{decoded.width, decoded.height, decoded.y};
    Answer(std::string(joiner::kPreview) + " 0 " + std::to_string(decoded.width) + " " +
           std::to_string(decoded.height) + " " + (qvtest::ShowsBlackQuadrant(luma) ? "1" : "0"));
  }

  // The same request; the picture's bytes as they came, in hexadecimal.
  void PreviewBytes(int width, int height) {
    int32_t code = 0;
    std::vector<uint8_t> jpeg;
    if (!FetchPreview(width, height, &code, &jpeg)) {
      Answer(std::string(joiner::kPreviewBytes) + " " + joiner::kFailed);
      return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * jpeg.size());
    for (uint8_t byte : jpeg) {
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0xF]);
    }
    Answer(std::string(joiner::kPreviewBytes) + " " + std::to_string(code) +
           (code == 0 ? " " + hex : std::string()));
  }

  // Whether the session ended without being asked; says so once.  // Whether the session ended without being asked; says so once.
  bool CheckEnded() {
    if (controller_ == nullptr || ended_) return ended_;
    if (player_.GetPlaybackControllers().empty()) {
      ended_ = true;
      Answer(joiner::kEnded);
    }
    return ended_;
  }

 private:
  // One preview request to the peer of the last exchange: the return's
  // "ErrorCode" in *code and, for 0, the framed picture in *jpeg. False when the
  // request could not go, nothing was returned, or no picture came whole.
  bool FetchPreview(int width, int height, int32_t* code, std::vector<uint8_t>* jpeg) {
    void* provider = nullptr;
    if (controller_ == nullptr || ended_ || msgExchange_ == 0 || dataExchange_ == 0 ||
        !controller_->GetServiceProvider(kPlayerService_DataService, &provider)) {
      return false;
    }
    PreviewTicket ticket(static_cast<DataService*>(provider));
    if (ticket.ticket() == 0) return false;
    Map args;
    args["RxTicket"] = QVObj(int32_t(ticket.ticket()));
    args["Width"] = QVObj(int32_t{width});
    args["Height"] = QVObj(int32_t{height});
    args["Quality"] = QVObj(int32_t{5});
    args["ExchangeID"] = QVObj(int32_t(dataExchange_));
    const size_t before = returns_.Returns().size();
    if (!controller_->IssueCommand2Peer("QV_DTS_CMD_GetPreview2", args, &returns_,
                                        static_cast<int>(msgExchange_)) ||
        !returns_.WaitFor(before + 1, kCommandWaitMs)) {
      return false;
    }
    *code = ErrorCodeOf(returns_.Returns()[before].values);
    return *code != 0 || ticket.Wait(kCommandWaitMs, jpeg);
  }

  const Arguments args_;
  // These outlive the player and its controllers, which use them until they end.
  CheckpointReporter checkpoints_;
  ReportingDelegate delegate_;
  GuiWorker gui_;
  qvtest::ScopedRecordingConsumer consumer_;
  // Outlives the controller, which may still answer into it.
  qvtest::ReturnRecorder returns_;
  talk_base::Thread exec_;
  QVPlayer player_;
  QVLiveDomain* domain_ = nullptr;
  QVPlaybackController* controller_ = nullptr;
  bool ended_ = false;
  // The exchanges the last "exchange" opened (0: none).
  uint32_t msgExchange_ = 0;
  uint32_t dataExchange_ = 0;
};

// One command line; false: stop reading.
bool Handle(Joiner* joiner, const std::string& line) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return true;
  if (words[0] == joiner::kQuit) return false;
  if (words[0] == joiner::kLogin && words.size() == 3) {
    joiner->Login(words[1], words[2]);
  } else if (words[0] == joiner::kAttributes && words.size() == 4) {
    joiner->SetAttributes(std::atoi(words[1].c_str()), words[2], words[3]);
  } else if (FeatureCommands().count(words[0]) != 0 && words.size() == 2) {
    joiner->FeatureCommand(words[0], words[1]);
  } else if (words[0] == joiner::kMode && (words.size() == 2 || words.size() == 4)) {
    joiner->StreamMode(words);
  } else if (words[0] == joiner::kPictures && words.size() == 2) {
    joiner->Pictures(std::atoi(words[1].c_str()));
  } else if (words[0] == joiner::kExchange && words.size() == 2) {
    joiner->Exchange(words[1]);
  } else if (words[0] == joiner::kPreview && words.size() == 3) {
    joiner->Preview(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()));
  } else if (words[0] == joiner::kPreviewBytes && words.size() == 3) {
    joiner->PreviewBytes(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()));
  } else {
    LOG(LS_ERROR) << "conference joiner: unknown command " << words[0];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, &args)) {
    std::fputs("usage: conference_joiner --port=N --id=ID --deadline-ms=N [--display=:N]\n",
               stderr);
    return 2;
  }
  // Before any desktop exists: the process-wide display platform opens it once.
  if (!args.display.empty()) ::setenv("DISPLAY", args.display.c_str(), 1);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(args.deadline_ms);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
  // Standard error only, never the user's log file.
  QVPlayerConfiguration::GetInstance();
  qvtest::PostSetting(kQVPlayerConfigLogFile, QVObj(""));

  auto joiner = std::make_unique<Joiner>(args);
  if (!joiner->Start()) return 1;
  std::string pending;
  bool reading = true;
  while (reading) {
    if (Clock::now() >= deadline) {
      LOG(LS_ERROR) << "conference joiner: deadline passed";
      std::fflush(stderr);
      std::_Exit(joiner::kDeadlineExit);
    }
    if (joiner->CheckEnded()) break;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 20) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got <= 0) break;  // the test is gone
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; reading && (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      reading = Handle(joiner.get(), line);
    }
  }
  joiner->Stop();
  joiner.reset();
  return 0;
}
