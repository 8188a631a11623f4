// Base of the conference windows' tests (the admin login window, the set-password
// window and the panels' conference menus): the server windows' rig, and the admin
// windows' shell seams, each recorded in order as it is called with the number of
// modal alerts shown before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "support/ScopedJoin.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellParts.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "ui/AdminWindowSeams.h"
#include "ui/ServerWindowsRig.h"

namespace conference_windows_test {

inline constexpr char kSelfId[] = "conf-self";

inline Map Entries(std::initializer_list<std::pair<const char*, QVObj>> entries) {
  Map map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

inline Map ErrorAnswer(int32_t code) { return Entries({{"ErrorCode", QVObj(code)}}); }

// The receiver's joiner list with this client alone.
inline Map OwnJoinerList() { return Entries({{"j0", QVObj(std::string(kSelfId))}}); }

// The log lines kept, each one waking the waiters; Poke wakes them too.
class WatchedLog : public qvtest::LogCapture {
 public:
  WatchedLog() : LogCapture(talk_base::LS_INFO, true) {}
  void OnLogMessage(talk_base::LoggingSeverity severity, std::string_view line) override {
    LogCapture::OnLogMessage(severity, line);
    Poke();
  }
  void Poke() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++changes_;
    }
    changed_.notify_all();
  }
  // Waits up to |ms| for |done|, asked again at each line and poke.
  bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = changes_;
      }
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;  // guarded by mutex_
};

// What the controller answers to a role command (taking or giving back the
// administrator's role) when its end cuts the call short.
inline Map CutShortByTheEnd() {
  return Entries({{"ErrorCode", QVObj(int32_t{-6})}, {"NoReturn", QVObj(true)}, {"ControllerEnding", QVObj(true)}});
}

class ConferenceWindowsRig : public uitest::ServerWindowsRig {
 protected:
  // The shell's preparation window: its closing is the putting away.
  class RecordingPreparation : public apptest::FakePreparationPanel {
   public:
    explicit RecordingPreparation(ConferenceWindowsRig* rig)
        : FakePreparationPanel(std::make_shared<apptest::ShellCallLog>(), "prep"), rig_(rig) {}
    void close() override {
      rig_->Record("preparation-away");
      FakePreparationPanel::close();
    }

   private:
    ConferenceWindowsRig* const rig_;
  };

  ConferenceWindowsRig() : ServerWindowsRig(kSelfId) {
    shell_.showAdminControlPanel = [this] { Record("admin-panel"); };
    shell_.showMainControlPanel = [this] { Record("main-panel"); };
    shell_.preparation = std::make_shared<RecordingPreparation>(this);
  }

  // The shell seams over the rig's shell, recording; the account is the
  // configured one.
  AdminWindowSeams Seams() {
    AdminWindowSeams seams;
    seams.server = server_;
    seams.setting = setting_;
    seams.shell = &shell_;
    seams.showAdminPanelError = [this](int32_t code) {
      Record("admin-error " + std::to_string(code));
      if (onAdminError_) onAdminError_();
    };
    return seams;
  }
  // Each seam call, with the number of modal alerts shown before it.
  void Record(const std::string& what) {
    events_.push_back(what + " after " +
                      std::to_string(alerts().Count(apptest::FakeShellAlerts::Shown::kModal)) + " modal");
  }

  // A script under which the receiver accepts the administrator with |setAttributes|.
  static apptest::FakeControllerScript AdminScript(Map setAttributes = ErrorAnswer(0)) {
    apptest::FakeControllerScript script;
    // A script set after the login keeps the end reported, so the logout is prompt.
    script.reportEndToDelegate = true;
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = std::move(setAttributes);
    script.answersByName["GetJoinerList"] = OwnJoinerList();
    return script;
  }

  static std::string Text(const Map& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() ? it->second.ToString() : std::string("(absent)");
  }
  static int32_t Int(const Map& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() ? it->second.ToInt32() : -1000;
  }

  std::vector<apptest::FakeShellAlerts::Shown> Sheets() {
    std::vector<apptest::FakeShellAlerts::Shown> sheets;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kSheet) sheets.push_back(shown);
    }
    return sheets;
  }
  std::vector<apptest::FakeShellAlerts::Shown> Aboves() {
    std::vector<apptest::FakeShellAlerts::Shown> above;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kAbove) above.push_back(shown);
    }
    return above;
  }
  std::vector<apptest::FakeShellAlerts::Shown> Modals() {
    std::vector<apptest::FakeShellAlerts::Shown> modals;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kModal) modals.push_back(shown);
    }
    return modals;
  }

  // Runs |action|, a road whose role command the controller answers cut short by
  // its end (CutShortByTheEnd), and ends the controller only once that answer has
  // come and the road has either returned or logged that it leaves the outcome to
  // the session's end: the answer reaches the main thread ahead of the end report,
  // as it may in the program. Returns once the session's end has run.
  void RunWithTheEndBehindItsAnswer(const std::function<void()>& action, WatchedLog& log) {
    const size_t answered = controller_->Answered();
    std::atomic<bool> returned{false};
    apptest::FakePlaybackController* const controller = controller_;
    std::thread ender([&] {
      if (!controller->WaitAnswered(answered + 1, qvtest::kLongWaitMs)) return;
      log.WaitFor([&] { return returned.load() || log.Contains("its outcome is the session's end"); },
                  qvtest::kLongWaitMs);
      controller->Stop();
    });
    const qvtest::ScopedJoin join(ender);
    action();
    returned = true;
    log.Poke();
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 1; }, uitest::kWaitSeconds))
        << "the session did not end";
    ender.join();
    controller_ = nullptr;  // ended
  }

  // A watched log that outlives the rig's threads: the player's thread logs up to
  // its end, which comes after the test's body.
  WatchedLog& Log() {
    if (log_ == nullptr) log_ = std::make_unique<WatchedLog>();
    return *log_;
  }

  void TearDown() override {
    uitest::ServerWindowsRig::TearDown();
    log_.reset();
  }

  std::vector<std::string> events_;
  std::function<void()> onAdminError_;
  std::unique_ptr<WatchedLog> log_;
};

}  // namespace conference_windows_test
