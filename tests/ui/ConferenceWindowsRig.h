// Base of the conference windows' tests (the admin login window, the set-password
// window and the panels' conference menus): the server windows' rig, and the admin
// windows' shell seams, each recorded in order as it is called with the number of
// modal alerts shown before it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/QVObj.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellParts.h"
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

  std::vector<std::string> events_;
  std::function<void()> onAdminError_;
};

}  // namespace conference_windows_test
