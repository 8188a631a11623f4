// Base of the Qt seam tests: a QApplication (offscreen: the test main sets the
// platform) and a QtGuiThread installed for the test's thread, which plays the main
// thread; both go at the end of each test, tasks still queued unrun.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <memory>

#include "support/kit/KitTime.h"
#include "ui/QtGuiThread.h"

namespace uitest {

// Bound of the tests' waits, in RunLoopWaitUntil's seconds.
inline constexpr double kWaitSeconds = qvtest::kLongWaitMs / 1000.0;

// The visible top-level message box, or null.
inline QMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

class QtTestApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<QApplication>(argc_, argv_);
    gui_ = std::make_shared<QtGuiThread>();
    gui_->Install();
  }
  void TearDown() override {
    gui_->Uninstall();
    gui_->Shutdown();
    gui_.reset();
    app_.reset();
  }

  QtGuiThread& gui() { return *gui_; }

 private:
  char name_[8] = "ui_test";
  char* argv_[2] = {name_, nullptr};
  int argc_ = 1;
  std::unique_ptr<QApplication> app_;
  std::shared_ptr<QtGuiThread> gui_;
};

}  // namespace uitest
