// Base of the Qt tests that need Qt on X: the QApplication of each such test runs
// on the process's Xvfb (xcb), the others stay offscreen. |Base| is QtTestApp or
// a fixture built on it, whose set-up then runs on X. Skipped when there is no
// Xvfb, and under the thread sanitizer (Qt is not instrumented: its xcb reader
// thread would be reported).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/platform/XvfbServer.h"
#include "support/ui/ScreenProbe.h"
#include "ui/QtTestApp.h"

namespace uitest {

template <class Base>
class XcbTestAppOn : public Base {
 protected:
  void SetUp() override {
#if defined(QV_TSAN_BUILD)
    GTEST_SKIP() << "Qt on X is not run under the thread sanitizer";
#else
    qvtest::XvfbServer* server = qvtest::XvfbServer::Shared();
    if (server == nullptr) GTEST_SKIP() << qvtest::XvfbServer::SkipReason();
    display_ = server->display();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // On xcb Qt reaches for the session bus (platform theme, accessibility); with
    // no address libdbus would try to start one through the X server, which takes
    // its time and may outlast the application (its objects then leak). A bus that
    // is not there fails at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-ui-tests/bus", 1);
    Base::SetUp();
    started_ = true;
#endif
  }
  void TearDown() override {
    if (started_) Base::TearDown();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  const std::string& display() const { return display_; }

 private:
  std::string display_;
  bool started_ = false;
};

using XcbTestApp = XcbTestAppOn<QtTestApp>;

}  // namespace uitest
