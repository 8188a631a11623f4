#include "ui/WindowPost.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/QtTestApp.h"

namespace {

class WindowPostTest : public uitest::QtTestApp {};

// A worker's reports for two windows, one of which goes before the GUI thread
// gets to them: only the living window sees its report, with the worker's values.
TEST_F(WindowPostTest, WorkForAWindowAlreadyGoneIsDropped) {
  auto staying = std::make_unique<QWidget>();
  auto leaving = std::make_unique<QWidget>();
  const QPointer<QWidget> stayingRef(staying.get());
  const QPointer<QWidget> leavingRef(leaving.get());
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::string> seen;  // main thread only
  bool offMain = false;
  std::thread worker([&] {
    std::string name = "Room 1";
    EXPECT_TRUE(PostToWindow(stayingRef, [&, name](QWidget* window) {
      offMain = offMain || std::this_thread::get_id() != mainThread;
      window->setWindowTitle(QString::fromStdString(name));
      seen.push_back(name);
    }));
    name = "Room 2";  // the posted task holds its own copy
    EXPECT_TRUE(PostToWindow(leavingRef, [&, name](QWidget*) { seen.push_back(name); }));
  });
  worker.join();
  leaving.reset();
  gui().RunQueued();
  EXPECT_FALSE(offMain);
  EXPECT_EQ(seen, std::vector<std::string>{"Room 1"});
  EXPECT_EQ(staying->windowTitle(), QString("Room 1"));
}

}  // namespace
