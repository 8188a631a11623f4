// The server object's tests: a server over a player translator whose logins run the
// fake controller, on the test's GUI thread; receiver commands delivered from a
// thread of their own; an event recorder that notes whether each raise came on the
// main thread.
#pragma once

#include <gtest/gtest.h>

#include <QVariantList>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCJoiner.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "player/QVPBCGUIDelegate.h"
#include "services/CommandManagerApple.h"
#include "services/QVCommandManager.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"

namespace server_test {

using apptest::FakeControllerScript;
using apptest::FakePlaybackController;
using qvtest::kLongWaitMs;

inline constexpr char kSelfId[] = "self-joiner";
inline constexpr int kHold = -1;
inline constexpr int kNever = -2;

// Every raise of one event as the list of its int elements after the sender, and
// whether each came on the main thread.
class EventRecorder {
 public:
  ~EventRecorder() { subscription_.Reset(); }
  void Attach(OVCEvent& event) { AddTo(event); }
  // A joiner's status event; the recorder does not keep the joiner.
  void AttachStatus(const std::shared_ptr<OVCJoiner>& joiner) { AddTo(joiner->FeatureStatusChanged()); }

 private:
  void AddTo(OVCEvent& event) {
    subscription_ = event.AddHandler(this, "record", [this](const QVariant& argument) {
      off_main_ += GuiThread::IsGuiThread() ? 0 : 1;
      const QVariantList list = argument.toList();
      std::vector<int> values;
      for (int i = 1; i < list.size(); ++i) values.push_back(list[i].toInt());
      raises_.push_back(values);
      if (on_raise_) on_raise_(list);
    });
  }
 public:
  // The last element of each raise (the new value of a status).
  std::vector<int> NewValues() const {
    std::vector<int> values;
    for (const auto& raise : raises_) values.push_back(raise.empty() ? 0 : raise.back());
    return values;
  }
  const std::vector<std::vector<int>>& Raises() const { return raises_; }
  int OffMain() const { return off_main_.load(); }
  std::function<void(const QVariantList&)> on_raise_;

 private:
  OVCEvent::Subscription subscription_;
  std::vector<std::vector<int>> raises_;
  std::atomic<int> off_main_{0};
};

class ServerTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePlaybackController::ResetDefaultScript();
    player_ = std::make_unique<QVPlayerAppleTranslator>(apptest::TestPlayerOptions());
    options_ = apptest::FakeControllerServerOptions();
  }
  void TearDown() override {
    if (server_ != nullptr && server_->ConnectStatus() == 0 && server_->FeatureStatus() == 5) {
      server_->Logout();
    }
    server_.reset();
    player_.reset();
    FakePlaybackController::ResetDefaultScript();
  }

  // Logs in to the fake controller (a receiver of |version|); the result.
  int32_t Login(FakeControllerScript script = FakeControllerScript(), uint32_t version = 0x10001) {
    if (server_ == nullptr) server_ = OVCServer::Create(player_.get(), options_);
    script.reportEndToDelegate = true;
    FakePlaybackController::SetDefaultScript(script);
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("fake receiver"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_DiscoveringState(2);
    record.setM_OwnerID(QLatin1String(kSelfId));
    record.setM_Version(version);
    const int32_t result = server_->Login(&record);
    controller_ = FakePlaybackController::Last();
    return result;
  }

  // Calls the GUI delegate from the controller's thread and pumps the main thread
  // until the call has returned.
  void FromController(std::function<void(QVPBCGUIDelegate*)> call) {
    const int before = controller_->DelegateCallsDone();
    controller_->WithDelegate(std::move(call));
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return controller_->DelegateCallsDone() > before; },
                                     kLongWaitMs));
    gui_.gui().Pump(0);
  }
  void ReportFeature(const char* name, void* handle, int state) {
    FromController([name, handle, state](QVPBCGUIDelegate* delegate) {
      ASSERT_NE(delegate, nullptr);
      Map info;
      delegate->OnFeatureStatusChanged(name, handle, state, info);
    });
  }

  // Delivers a receiver command from a thread of its own, pumping the main thread
  // until the handler has returned and then the tasks it posted.
  void Deliver(const std::string& name, Map args) {
    std::atomic<bool> done{false};
    QVCommandManager* manager = player_->GetCommandManager()->m_pManager();
    std::thread delivering([&] {
      Map returns;
      manager->HandleCommand(name, &args, &returns);
      done = true;
    });
    EXPECT_TRUE(gui_.gui().PumpUntil([&] { return done.load(); }, kLongWaitMs));
    delivering.join();
    gui_.gui().Pump(0);
  }

  std::vector<FakePlaybackController::Issued> Issued(const std::string& name) const {
    std::vector<FakePlaybackController::Issued> found;
    for (auto& call : controller_->IssuedCalls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  apptest::ScopedTestGuiThread gui_;
  OVCServerOptions options_;
  std::unique_ptr<QVPlayerAppleTranslator> player_;
  std::shared_ptr<OVCServer> server_;
  FakePlaybackController* controller_ = nullptr;
};

}  // namespace server_test
