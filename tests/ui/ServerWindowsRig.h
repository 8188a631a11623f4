// Base of the tests of windows over a real server object (the control panels, their
// attendee lists and conference menus, the admin windows): a server whose logins
// run the fake playback controller, every wait of it bounded long; the settings
// object with the own joiner id; a screen-mirror feature that posts nothing and
// plugs no virtual monitor; a notification translator of the test's own; and the
// panels' seams, which reach neither the real shell nor a browser.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "player/QVPBCGUIDelegate.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeShellHost.h"
#include "support/app/FakePlaybackController.h"
#include "support/kit/KitTime.h"
#include "ui/ControlPanelSeams.h"
#include "ui/SkinTestRig.h"

namespace uitest {

class ServerWindowsRig : public SkinTestRig {
 protected:
  // |ownerId|: the receiver record's owner id; |joinerId|: the settings' joiner id
  // (the own id as this client spells it).
  ServerWindowsRig(std::string ownerId, std::string joinerId)
      : ownerId_(std::move(ownerId)), joinerId_(std::move(joinerId)) {
    shell_.dravelinMode = [this] { return mode_; };
    shell_.roleOf = [this] { return role_; };
  }
  explicit ServerWindowsRig(const std::string& selfId) : ServerWindowsRig(selfId, selfId) {}

  void SetUp() override {
    SkinTestRig::SetUp();
    apptest::FakePlaybackController::ResetDefaultScript();
    player_ = std::make_unique<QVPlayerAppleTranslator>(apptest::TestPlayerOptions());
    server_ = OVCServer::Create(player_.get(), apptest::FakeControllerServerOptions());
    setting_ = AppSetting::defaultSetting();
    setting_->setJoinerID(QString::fromStdString(joinerId_));
    mirror_ = std::make_shared<OVCScreenMirror>(
        OVCScreenMirror::Seams{nullptr, nullptr, [](const QString&, const QVariant&) {}, [] { return false; }});
  }
  void TearDown() override {
    ReleaseWindows();
    if (server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) server_->Logout();
    server_.reset();
    player_.reset();
    apptest::FakePlaybackController::ResetDefaultScript();
    SkinTestRig::TearDown();
    for (auto& handle : postHandles_) translator_.RemoveNotification(handle.first, handle.second);
    postHandles_.clear();
  }
  // The test's windows and panels go before the server does.
  virtual void ReleaseWindows() {}

  // Logs in to the fake controller as a receiver of |version| showing |code|. The
  // login's own questions are answered at once; |script| rules afterwards, the end
  // of each job reported, so a logout is prompt.
  void Login(apptest::FakeControllerScript script, uint32_t version = 0x10003, const char* code = "1234") {
    script.reportEndToDelegate = true;
    apptest::FakeControllerScript login;
    login.reportEndToDelegate = true;
    apptest::FakePlaybackController::SetDefaultScript(login);
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("receiver"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_DiscoveringState(2);
    record.setM_OwnerID(QString::fromStdString(ownerId_));
    record.setM_Version(version);
    record.setM_Password(QString::fromLatin1(code));
    ASSERT_EQ(server_->Login(&record), 0);
    controller_ = apptest::FakePlaybackController::Last();
    ASSERT_NE(controller_, nullptr);
    controller_->SetScript(script);
  }

  // The calls of |name| the controller was issued, in order.
  std::vector<apptest::FakePlaybackController::Issued> Issued(const std::string& name) const {
    std::vector<apptest::FakePlaybackController::Issued> found;
    if (controller_ == nullptr) return found;
    for (const auto& call : controller_->IssuedCalls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  // The controller reports the desktop in |state| from its thread; returns once
  // the GUI thread has taken it over.
  void Report(int state) {
    static int handle = 0;
    const int before = controller_->DelegateCallsDone();
    controller_->WithDelegate([state](QVPBCGUIDelegate* delegate) {
      if (delegate == nullptr) return;
      Map info;
      delegate->OnFeatureStatusChanged("QV_Feature_Desktop", &handle, state, info);
    });
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return controller_->DelegateCallsDone() > before; }, kWaitSeconds));
    QCoreApplication::processEvents();
  }

  // Records every post of |keys| through the rig's translator in posts_, written
  // by |text|.
  void RecordPosts(const std::vector<QString>& keys,
                   std::function<std::string(const QString& key, const QVariantMap& data)> text) {
    for (const QString& key : keys) {
      postHandles_.emplace_back(key, translator_.AddNotification(key, [this, key, text](const QVariantMap& data) {
        posts_.push_back(text(key, data));
      }));
    }
  }

  // A panel's seams: the rig's server, settings and translator; web pages opened
  // as if a browser took them; the annotator looked for in the root's "bin"; the
  // rig's shell: pairing mode and role from mode_ and role_, no dongle, no
  // self-test window, no preparation windows, the Wi-Fi utility untouched. A test
  // sets what it watches on top (on shell_).
  qvui::ControlPanelSeams PanelSeams() {
    qvui::ControlPanelSeams seams;
    seams.server = server_;
    seams.setting = setting_;
    seams.translator = &translator_;
    seams.openUrl = [](const QUrl&) { return true; };
    seams.annotatorFolder = QString::fromStdString(root_ + "/bin");
    seams.commandWaitSeconds = commandWait_;
    seams.shell = &shell_;
    return seams;
  }

  const std::string ownerId_;
  const std::string joinerId_;
  std::unique_ptr<QVPlayerAppleTranslator> player_;
  std::shared_ptr<OVCServer> server_;
  AppSetting* setting_ = nullptr;
  std::shared_ptr<OVCScreenMirror> mirror_;
  apptest::FakePlaybackController* controller_ = nullptr;
  NotificationManager manager_;
  NotificationTranslatorApple translator_{&manager_};
  apptest::FakeShellHost shell_;
  QString mode_ = QStringLiteral("Normal");
  QString role_ = QStringLiteral("Host");
  double commandWait_ = qvtest::kLongWaitSeconds;
  std::vector<std::string> posts_;

 private:
  std::vector<std::pair<QString, void*>> postHandles_;
};

}  // namespace uitest
