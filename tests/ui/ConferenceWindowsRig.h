// Base of the conference windows' tests (the admin login window, the set-password
// window and the panels' conference menus): a real server object whose login
// runs the fake playback controller, the settings object, recorded alerts, and
// the admin windows' shell seams, each recorded in order as it is called.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "core/QVObj.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "ui/AdminWindowSeams.h"
#include "ui/SkinTestRig.h"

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

class ConferenceWindowsRig : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    apptest::FakePlaybackController::ResetDefaultScript();
    player_ = std::make_unique<QVPlayerAppleTranslator>(apptest::TestPlayerOptions());
    OVCServerOptions options;
    options.playbackName = QLatin1String(apptest::kFakeControllerName);
    options.loginPort = 4321;
    options.jobLimitSeconds = qvtest::kLongWaitSeconds;
    options.logoutWaitSeconds = qvtest::kLongWaitSeconds;
    options.setAttributesWaitSeconds = qvtest::kLongWaitSeconds;
    options.assistant.noLimitWaitSeconds = qvtest::kLongWaitSeconds;
    server_ = OVCServer::Create(player_.get(), options);
    setting_ = AppSetting::defaultSetting();
    setting_->setJoinerID(QLatin1String(kSelfId));
  }
  void TearDown() override {
    ReleaseWindows();
    if (server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) server_->Logout();
    server_.reset();
    player_.reset();
    apptest::FakePlaybackController::ResetDefaultScript();
    SkinTestRig::TearDown();
  }
  // The test's windows and panels go before the server does.
  virtual void ReleaseWindows() {}

  // The shell seams, recording; the account is the configured one.
  AdminWindowSeams Seams() {
    AdminWindowSeams seams;
    seams.server = server_;
    seams.setting = setting_;
    seams.showAdminControlPanel = [this] { Record("admin-panel"); };
    seams.showMainControlPanel = [this] { Record("main-panel"); };
    seams.putAwayPreparationWindows = [this] { Record("preparation-away"); };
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

  // Logs in to the fake controller; |script| answers afterwards.
  void Login(apptest::FakeControllerScript script) {
    script.reportEndToDelegate = true;
    apptest::FakeControllerScript login;
    login.reportEndToDelegate = true;
    apptest::FakePlaybackController::SetDefaultScript(login);
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("receiver"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_DiscoveringState(2);
    record.setM_OwnerID(QLatin1String(kSelfId));
    record.setM_Version(0x10003);
    record.setM_Password(QStringLiteral("1234"));
    ASSERT_EQ(server_->Login(&record), 0);
    controller_ = apptest::FakePlaybackController::Last();
    ASSERT_NE(controller_, nullptr);
    controller_->SetScript(script);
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

  std::vector<apptest::FakePlaybackController::Issued> Issued(const std::string& name) const {
    std::vector<apptest::FakePlaybackController::Issued> found;
    if (controller_ == nullptr) return found;
    for (const auto& call : controller_->IssuedCalls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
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
  std::vector<apptest::FakeShellAlerts::Shown> Modals() {
    std::vector<apptest::FakeShellAlerts::Shown> modals;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kModal) modals.push_back(shown);
    }
    return modals;
  }

  std::unique_ptr<QVPlayerAppleTranslator> player_;
  std::shared_ptr<OVCServer> server_;
  AppSetting* setting_ = nullptr;
  apptest::FakePlaybackController* controller_ = nullptr;
  std::vector<std::string> events_;
  std::function<void()> onAdminError_;
};

}  // namespace conference_windows_test
