// Fixtures shared by the app tests: a player translator with the fake controller
// connected through it, on a test GUI thread, and a recording GUI delegate.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/QVPBCAppleTranslator.h"
#include "app/QVPBCGUIDelegateApple.h"
#include "app/QVPlayerAppleTranslator.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"

namespace apptest {

class FakeLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePlaybackController::ResetDefaultScript();
    player_ = std::make_unique<QVPlayerAppleTranslator>(TestPlayerOptions());
  }
  void TearDown() override {
    pbc_.reset();
    player_.reset();
    FakePlaybackController::ResetDefaultScript();
  }
  void Connect(const FakeControllerScript& script = FakeControllerScript()) {
    FakePlaybackController::SetDefaultScript(script);
    pbc_ = ConnectFakeController(player_.get(), &controller_);
    ASSERT_NE(pbc_, nullptr);
    ASSERT_NE(controller_, nullptr);
  }
  // Ends the controller as a session ends (1007) and waits until the player has
  // deleted it.
  void EndController() {
    void* gone = controller_;
    controller_->Stop();
    ASSERT_TRUE(FakePlaybackController::WaitForDeleted(gone, qvtest::kLongWaitMs));
    controller_ = nullptr;
  }

  ScopedTestGuiThread gui_;
  std::unique_ptr<QVPlayerAppleTranslator> player_;
  std::unique_ptr<QVPBCAppleTranslator> pbc_;
  FakePlaybackController* controller_ = nullptr;
};

// Counts the calls it gets, from any thread; CanFeatureStart answers as told.
class RecordingDelegate : public QVPBCGUIDelegateApple {
 public:
  explicit RecordingDelegate(bool allow = true) : allow_(allow) {}
  bool CanFeatureStart(const QString& name) override {
    Record("CanFeatureStart:" + name.toStdString());
    return allow_;
  }
  void OnFeatureStatusChanged(const QString& name, void*, uint32_t state,
                              const QVariantMap& info) override {
    Record("OnFeatureStatusChanged:" + name.toStdString() + ":" + std::to_string(state) + ":" +
           std::to_string(info.value("Call").toInt()));
  }
  void OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap&) override {
    last_handle_ = handle;
    Record("OnPBCStatusChanged:" + std::to_string(state));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Count() { return count_.load(); }
  void* LastHandle() const { return last_handle_.load(); }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    count_.fetch_add(1);
  }
  const bool allow_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<int> count_{0};
  std::atomic<void*> last_handle_{nullptr};
};

}  // namespace apptest
