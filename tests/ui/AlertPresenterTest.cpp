#include "ui/AlertPresenter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GuiThread.h"
#include "app/ShellParts.h"
#include "core/ProgramExit.h"
#include "core/RunLoopWaitUntil.h"
#include "support/kit/KitTime.h"
#include "support/platform/XvfbServer.h"
#include "support/ui/XStacking.h"
#include "ui/QtTestApp.h"
#include "ui/XcbTestApp.h"

namespace {

using uitest::kWaitSeconds;
using uitest::QtTestApp;

// What a shown box said.
struct BoxView {
  QString text;
  QString informative;
  QStringList buttons;  // sorted: the layout orders them by role
  QString defaultButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool modal = false;
  bool plainText = true;  // every label of the box shows plain text
};

BoxView Read(QMessageBox* box) {
  BoxView view;
  view.text = box->text();
  view.informative = box->informativeText();
  for (QAbstractButton* button : box->buttons()) view.buttons << button->text();
  view.buttons.sort();
  if (box->defaultButton() != nullptr) view.defaultButton = box->defaultButton()->text();
  view.icon = box->icon();
  view.modal = box->isModal();
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) view.plainText = false;
  }
  return view;
}

QAbstractButton* ButtonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

// Acts on the box once it shows, from a task queued on the GUI thread (the box's
// own loop runs it); retries through the queue until then, within a bound.
void WhenShown(std::function<void(QMessageBox*)> act, int triesLeft = 2000) {
  GuiThread::Post([act = std::move(act), triesLeft]() mutable {
    if (QMessageBox* box = uitest::ShownBox()) {
      act(box);
    } else if (triesLeft > 0) {
      GuiThread::StartTimer(5, [act = std::move(act), triesLeft]() mutable {
        WhenShown(std::move(act), triesLeft - 1);
      });
    } else {
      ADD_FAILURE() << "no message box showed";
    }
  });
}

class AlertPresenterTest : public QtTestApp {
 protected:
  AlertPresenter alerts_;
};

// Presses of ModalCase beside a button's title.
const QString kEndWithoutButton = "<end>";
const QString kCloseWindow = "<close>";

struct ModalCase {
  QStringList buttons;
  QString press;  // a button's title, kEndWithoutButton or kCloseWindow
  int expected;
};

TEST_F(AlertPresenterTest, ModalAlertsAnswerThePressedButtonsIndex) {
  const std::vector<ModalCase> cases = {
      {{"Yes", "No"}, "Yes", 0},
      {{"Yes", "No"}, "No", 1},
      {{"Retry", "Cancel", "Details"}, "Details", 2},
      {{}, "OK", 0},
      {{"Yes", "No"}, kEndWithoutButton, -1},
      // The close button (as Escape) presses the second button, or the only one.
      {{"Yes", "No"}, kCloseWindow, 1},
      {{"OK"}, kCloseWindow, 0},
  };
  for (const ModalCase& c : cases) {
    SCOPED_TRACE(c.buttons.join(",").toStdString() + " press " + c.press.toStdString());
    std::optional<BoxView> seen;
    WhenShown([&](QMessageBox* box) {
      seen = Read(box);
      if (c.press == kEndWithoutButton) {
        box->done(QDialog::Rejected);
      } else if (c.press == kCloseWindow) {
        box->close();
      } else if (QAbstractButton* button = ButtonTitled(box, c.press)) {
        button->click();
      } else {
        ADD_FAILURE() << "no button " << c.press.toStdString();
        box->done(QDialog::Rejected);
      }
    });
    const int answer = alerts_.RunModal({"Keep waiting?", "The device did not answer.", c.buttons});
    EXPECT_EQ(answer, c.expected);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, "Keep waiting?");
    EXPECT_EQ(seen->informative, "The device did not answer.");
    QStringList titles = c.buttons.isEmpty() ? QStringList{"OK"} : c.buttons;
    titles.sort();
    EXPECT_EQ(seen->buttons, titles);
    EXPECT_EQ(seen->defaultButton, c.buttons.isEmpty() ? QString("OK") : c.buttons.front());
    EXPECT_TRUE(seen->modal);
  }
}

// Texts from a file or the network are shown as they are, never as markup.
TEST_F(AlertPresenterTest, TextsAreShownAsPlainText) {
  std::optional<BoxView> seen;
  WhenShown([&](QMessageBox* box) {
    seen = Read(box);
    box->done(QDialog::Rejected);
  });
  alerts_.RunModal({"<b>Room</b> 5", "<a href=\"http://x\">link</a> <i>here</i>", {"OK"}});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->text, "<b>Room</b> 5");
  EXPECT_EQ(seen->informative, "<a href=\"http://x\">link</a> <i>here</i>");
  EXPECT_TRUE(seen->plainText);
}

struct SheetCase {
  QString press;
  int code;
};

TEST_F(AlertPresenterTest, SheetsReturnAtOnceAndAnswerTheSheetCodeLater) {
  const std::vector<SheetCase> cases = {
      {"Yes", ShellAlerts::kDefaultReturn},
      {"No", ShellAlerts::kAlternateReturn},
      {"Later", ShellAlerts::kOtherReturn},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.press.toStdString());
    std::vector<int> answers;
    alerts_.BeginSheet({"Restart now?", "", {"Yes", "No", "Later"}}, nullptr,
                       [&](int code) { answers.push_back(code); });
    // Shown without blocking, and not answered before a press.
    QMessageBox* box = uitest::ShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(Read(box).text, "Restart now?");
    EXPECT_TRUE(answers.empty());
    QPointer<QMessageBox> watched(box);
    ASSERT_NE(ButtonTitled(box, c.press), nullptr);
    ButtonTitled(box, c.press)->click();
    EXPECT_EQ(answers, std::vector<int>{c.code});
    // The box deletes itself once closed (later: the press ran outside any loop).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
  }
}

// A window of the windows' layer: a widget that is the shell's window too.
class WidgetWindow : public QWidget, public ShellWindow {
 public:
  void show() override { QWidget::show(); }
  void orderOut() override { hide(); }
  void makeKeyAndOrderFront() override { QWidget::show(); }
  bool isVisible() const override { return QWidget::isVisible(); }
  void miniaturize() override { showMinimized(); }
  void hideCloseAndZoomButtons() override {}
  void setEnable(bool enable) override { setEnabled(enable); }
};

TEST_F(AlertPresenterTest, ASheetOnAWidgetWindowIsModalToThatWindowOnly) {
  WidgetWindow window;
  window.show();
  std::vector<int> answers;
  alerts_.BeginSheet({"Restart now?", "", {"Yes", "No"}}, &window,
                     [&](int code) { answers.push_back(code); });
  QMessageBox* box = nullptr;
  for (QMessageBox* child : window.findChildren<QMessageBox*>()) {
    if (child->isVisible()) box = child;
  }
  ASSERT_NE(box, nullptr) << "the sheet is not on its window";
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(answers.empty());
  ButtonTitled(box, "No")->click();
  EXPECT_EQ(answers, std::vector<int>{ShellAlerts::kAlternateReturn});
}

// An alert above a window blocks nothing: not modal, transient for that window
// (so a window manager keeps it above), answering as a sheet does; one still open
// at the end closes without answering.
TEST_F(AlertPresenterTest, AnAlertAboveAWidgetWindowIsTransientForItAndNotModal) {
  WidgetWindow window;
  window.show();
  std::vector<int> answers;
  alerts_.BeginAbove({"The connection ended", "", {}}, &window, [&](int code) { answers.push_back(code); });
  QMessageBox* box = nullptr;
  for (QMessageBox* child : window.findChildren<QMessageBox*>()) {
    if (child->isVisible()) box = child;
  }
  ASSERT_NE(box, nullptr) << "the alert does not belong to its window";
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
  EXPECT_TRUE(window.isEnabled());
  EXPECT_TRUE(answers.empty());
  ButtonTitled(box, "OK")->click();
  EXPECT_EQ(answers, std::vector<int>{ShellAlerts::kDefaultReturn});

  int late = 0;
  alerts_.BeginAbove({"The connection ended", "", {}}, &window, [&](int) { ++late; });
  QPointer<QMessageBox> open(uitest::ShownBox());
  ASSERT_FALSE(open.isNull());
  alerts_.CloseOpenSheets();
  EXPECT_TRUE(open.isNull());
  EXPECT_EQ(late, 0);
}

// As the session-end alert shows on the test's Xvfb, where no window manager
// stacks or focuses windows: the alert above a window stands in front of every
// window and takes the keyboard from the window that held it (Return closes it).
class AlertPresenterXTest : public uitest::XcbTestApp {
 protected:
  AlertPresenter alerts_;
};

TEST_F(AlertPresenterXTest, AnAlertAboveAWindowIsInFrontAndHoldsTheKeyboard) {
  WidgetWindow window;
  window.resize(320, 200);
  window.show();
  window.activateWindow();
  const unsigned long windowId = window.winId();
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        return window.windowHandle()->isExposed() && uitest::KeyboardFocus(display()) == windowId;
      },
      kWaitSeconds))
      << "the window did not get the keyboard first";

  alerts_.BeginAbove({"The connection ended", "The receiver ended the session.", {}}, &window, [](int) {});
  QMessageBox* box = nullptr;
  for (QMessageBox* child : window.findChildren<QMessageBox*>()) {
    if (child->isVisible()) box = child;
  }
  ASSERT_NE(box, nullptr);
  const unsigned long boxId = box->winId();
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        uitest::SyncQtWithServer();
        const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(display());
        return !stack.empty() && stack.back().id == boxId;
      },
      kWaitSeconds))
      << "the alert is not the top of the X stacking order";
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return uitest::KeyboardFocus(display()) == boxId; }, kWaitSeconds))
      << "the alert does not hold the X input focus (it is " << uitest::KeyboardFocus(display()) << ", the alert "
      << boxId << ", its window " << windowId << ")";
  alerts_.CloseOpenSheets();
}

// A window shown over the alert just before (raised, given the keyboard: which it
// takes once the X server has mapped it): the alert is brought back in front of it
// with the keyboard; once closed, nothing is.
TEST_F(AlertPresenterXTest, RaisingTheAlertsAboveBringsAnOpenOneBackInFrontWithTheKeyboard) {
  WidgetWindow window;
  window.resize(320, 200);
  window.show();
  alerts_.BeginAbove({"The connection ended", "", {}}, &window, [](int) {});
  QMessageBox* box = uitest::ShownBox();
  ASSERT_NE(box, nullptr);
  const unsigned long boxId = box->winId();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return box->windowHandle()->isExposed(); }, kWaitSeconds));

  WidgetWindow over;
  over.resize(400, 300);
  over.show();
  over.raise();
  over.activateWindow();
  EXPECT_TRUE(alerts_.RaiseAlertsAbove());
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return over.windowHandle()->isExposed(); }, kWaitSeconds));
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        uitest::SyncQtWithServer();
        const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(display());
        return !stack.empty() && stack.back().id == boxId && uitest::KeyboardFocus(display()) == boxId;
      },
      kWaitSeconds))
      << "the alert is not back in front with the keyboard (the keyboard's window is "
      << uitest::KeyboardFocus(display()) << ", the alert " << boxId << ", the other window " << over.winId() << ")";

  box->done(QDialog::Accepted);
  EXPECT_FALSE(alerts_.RaiseAlertsAbove());
}

// The X server |server| stopped (SIGSTOP) for as long as this lives, and at most
// |boundMs|: a watcher process continues it (SIGCONT) then, when released, or when
// this process ends first, so that the server is never left stopped.
class StoppedXServer {
 public:
  StoppedXServer(pid_t server, int boundMs) : server_(server) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    watcher_ = fork();
    if (watcher_ == 0) {
      // Async-signal-safe calls only: the test process has threads.
      close(fds[1]);
      pollfd released{fds[0], POLLIN, 0};
      poll(&released, 1, boundMs);
      kill(server, SIGCONT);
      _exit(0);
    }
    close(fds[0]);
    if (watcher_ < 0) {
      close(fds[1]);
      return;
    }
    release_ = fds[1];
    kill(server_, SIGSTOP);
    // The signal is sent; the server stops when it is next scheduled.
    qvtest::WaitUntil([this] { return Stopped(); });
  }
  ~StoppedXServer() { Release(); }
  StoppedXServer(const StoppedXServer&) = delete;
  StoppedXServer& operator=(const StoppedXServer&) = delete;

  // The server is stopped now (its state in /proc is 'T').
  bool Stopped() const {
    std::ifstream stat("/proc/" + std::to_string(server_) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
  }

  // Continues the server at once (the watcher does too) and reaps the watcher.
  void Release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    kill(server_, SIGCONT);
    int status = 0;
    if (!qvtest::WaitUntil([this, &status] { return waitpid(watcher_, &status, WNOHANG) == watcher_; })) {
      kill(watcher_, SIGKILL);
      waitpid(watcher_, &status, 0);
    }
  }

 private:
  pid_t server_;
  pid_t watcher_ = -1;
  int release_ = -1;
};

// The Exit's first step hides every window while the X server answers nothing (it
// is stopped): a plain window under the pointer, a window with a focused field and
// a sheet on it, and an application-modal alert whose wait it ends. It returns
// without waiting on the server, leaves no window modal (none blocks a later
// window's input) and every window unmapped.
TEST_F(AlertPresenterXTest, HidingTheWindowsForTheExitWaitsOnNothingFromTheXServer) {
  qvtest::XvfbServer* const server = qvtest::XvfbServer::Shared();
  ASSERT_NE(server, nullptr);
  WidgetWindow plain;
  plain.setGeometry(40, 40, 320, 200);
  plain.show();
  WidgetWindow owner;
  owner.setGeometry(400, 40, 320, 200);
  auto* field = new QLineEdit(&owner);
  owner.show();
  owner.activateWindow();
  field->setFocus();
  QCursor::setPos(plain.geometry().center());
  std::vector<int> sheetAnswers;
  alerts_.BeginSheet({"Do you really want to exit?", "", {"Yes", "No"}}, &owner,
                     [&](int code) { sheetAnswers.push_back(code); });
  QPointer<QMessageBox> sheet;
  for (QMessageBox* child : owner.findChildren<QMessageBox*>()) {
    if (child->isVisible()) sheet = child;
  }
  ASSERT_FALSE(sheet.isNull());
  std::vector<unsigned long> ids = {plain.winId(), owner.winId(), sheet->winId()};

  // From inside the alert's own loop, once every window is on the screen.
  bool hidden = false;
  bool returnedWhileStopped = false;
  std::function<void(int)> hideOnceShown = [&](int triesLeft) {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const bool shown = alert != nullptr && alert != sheet && alert->windowHandle()->isExposed() &&
                       plain.windowHandle()->isExposed() && owner.windowHandle()->isExposed() &&
                       !sheet.isNull() && sheet->windowHandle()->isExposed();
    if (!shown && triesLeft > 0) {
      GuiThread::StartTimer(5, [&hideOnceShown, triesLeft] { hideOnceShown(triesLeft - 1); });
      return;
    }
    if (!shown) ADD_FAILURE() << "the windows did not all show";
    if (alert != nullptr) ids.push_back(alert->winId());
    StoppedXServer stopped(server->pid(), qvtest::kLongWaitMs);
    EXPECT_TRUE(stopped.Stopped()) << "the X server did not stop";
    // As the program's Exit does: begun first, then the windows go.
    BeginProgramExit(250);
    alerts_.HideWindowsForExit();
    returnedWhileStopped = stopped.Stopped();
    hidden = true;
  };
  struct ExitEnd {
    ~ExitEnd() { EndProgramExit(); }
  };
  int answer = 0;
  {
    const ExitEnd exitEnd;
    GuiThread::Post([&hideOnceShown] { hideOnceShown(2000); });
    answer = alerts_.RunModal({"Keep waiting?", "The device did not answer.", {"Yes", "No"}});
  }

  ASSERT_TRUE(hidden);
  EXPECT_TRUE(returnedWhileStopped) << "hiding the windows waited on the X server";
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "a hidden window is still modal";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(plain.isVisible());
  EXPECT_FALSE(owner.isVisible());
  EXPECT_FALSE(!sheet.isNull() && sheet->isVisible()) << "the sheet stays";
  EXPECT_TRUE(sheetAnswers.empty());
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        uitest::SyncQtWithServer();
        const std::vector<uitest::XTopLevel> stack = uitest::MappedTopLevels(display());
        return std::none_of(stack.begin(), stack.end(), [&](const uitest::XTopLevel& window) {
          return std::find(ids.begin(), ids.end(), window.id) != ids.end();
        });
      },
      kWaitSeconds))
      << "a window is still mapped";
  alerts_.CloseOpenSheets();
  EXPECT_TRUE(sheet.isNull()) << "the sheet the Exit closed lives on";
}

TEST_F(AlertPresenterTest, SheetsStillOpenAtTheEndCloseWithoutAnswering) {
  int answers = 0;
  alerts_.BeginSheet({"Waiting for the device", "", {"Cancel"}}, nullptr,
                     [&](int) { ++answers; });
  QPointer<QMessageBox> box(uitest::ShownBox());
  ASSERT_FALSE(box.isNull());
  alerts_.CloseOpenSheets();
  EXPECT_TRUE(box.isNull());
  EXPECT_EQ(answers, 0);
}

// Alerts taken back by their tag: a modal one's wait answers -1, a sheet and an
// alert above a window answer kOtherReturn and go; one of another tag, or none,
// stays unanswered.
TEST_F(AlertPresenterTest, EndingATagClosesOnlyThatTagsAlertsAsWithoutAButton) {
  std::vector<int> sheetX, sheetY, aboveX, untagged;
  ShellAlerts::Alert x{"Paused?", "No.", {"OK"}};
  x.tag = "x";
  ShellAlerts::Alert y = x;
  y.tag = "y";
  alerts_.BeginSheet(x, nullptr, [&](int code) { sheetX.push_back(code); });
  alerts_.BeginSheet(y, nullptr, [&](int code) { sheetY.push_back(code); });
  alerts_.BeginAbove(x, nullptr, [&](int code) { aboveX.push_back(code); });
  alerts_.BeginSheet({"Paused?", "No.", {"OK"}}, nullptr, [&](int code) { untagged.push_back(code); });
  std::vector<QPointer<QMessageBox>> boxes;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible()) boxes.emplace_back(box);
  }
  ASSERT_EQ(boxes.size(), 4u);
  // From inside the modal one's loop, once it shows.
  bool ended = false;
  std::function<void()> endOnceShown = [&] {
    if (QApplication::activeModalWidget() != nullptr) {
      alerts_.EndAlerts("x");
      ended = true;
    } else {
      GuiThread::StartTimer(5, endOnceShown);
    }
  };
  GuiThread::Post(endOnceShown);
  EXPECT_EQ(alerts_.RunModal(x), -1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(sheetX, std::vector<int>{ShellAlerts::kOtherReturn});
  EXPECT_EQ(aboveX, std::vector<int>{ShellAlerts::kOtherReturn});
  EXPECT_TRUE(sheetY.empty());
  EXPECT_TRUE(untagged.empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  size_t shown = 0;
  for (const QPointer<QMessageBox>& box : boxes) shown += !box.isNull() && box->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 2u);
  alerts_.EndAlerts("y");
  EXPECT_EQ(sheetY, std::vector<int>{ShellAlerts::kOtherReturn});
  EXPECT_TRUE(untagged.empty());
  alerts_.CloseOpenSheets();
}

// The session's end closes the sheets on windows (the session's windows carry
// them) without answering them, so a question's Yes is never taken from it; a
// free-standing sheet and an alert above a window stay, and still answer.
TEST_F(AlertPresenterTest, TheSessionsEndClosesTheSheetsOnWindowsUnanswered) {
  WidgetWindow window;
  window.show();
  std::vector<std::string> answered;
  alerts_.BeginSheet({"Do you really want to exit?", "", {"Yes", "No"}}, &window,
                     [&](int) { answered.push_back("question"); });
  QPointer<QMessageBox> question;
  for (QMessageBox* child : window.findChildren<QMessageBox*>()) {
    if (child->isVisible()) question = child;
  }
  ASSERT_FALSE(question.isNull());
  alerts_.BeginAbove({"The connection ended", "", {}}, &window, [&](int) { answered.push_back("above"); });
  alerts_.BeginSheet({"Waiting for the device", "", {"Cancel"}}, nullptr, [&](int) { answered.push_back("free"); });
  std::vector<QPointer<QMessageBox>> others;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box != nullptr && box->isVisible() && box != question) others.emplace_back(box);
  }
  ASSERT_EQ(others.size(), 2u);

  alerts_.EndSessionAlerts();
  EXPECT_FALSE(!question.isNull() && question->isVisible()) << "the question stays";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(question.isNull()) << "the question lives on";
  EXPECT_TRUE(answered.empty()) << "answered: " << answered.front();
  for (const QPointer<QMessageBox>& other : others) {
    ASSERT_FALSE(other.isNull());
    EXPECT_TRUE(other->isVisible()) << other->text().toStdString();
  }
  alerts_.CloseOpenSheets();
  EXPECT_TRUE(answered.empty());
}

TEST_F(AlertPresenterTest, ErrorsShowTheDescriptionDomainAndCode) {
  std::optional<BoxView> seen;
  WhenShown([&](QMessageBox* box) {
    seen = Read(box);
    box->done(QDialog::Accepted);
  });
  alerts_.PresentError("Open config", 200, "XML format error");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  EXPECT_EQ(seen->text, "XML format error");
  EXPECT_TRUE(seen->informative.contains("Open config")) << seen->informative.toStdString();
  EXPECT_TRUE(seen->informative.contains("200")) << seen->informative.toStdString();
  EXPECT_TRUE(seen->modal);
}

TEST_F(AlertPresenterTest, QuitEndsTheApplicationLoopWithItsStatus) {
  GuiThread::Post([this] { alerts_.Quit(7); });
  const uint64_t guard = GuiThread::StartTimer(qvtest::kLongWaitMs, [] { QApplication::exit(-100); });
  EXPECT_EQ(QApplication::exec(), 7);
  GuiThread::CancelTimer(guard);
}

}  // namespace
