// The discovery window's login through the program's shell on the loopback network
// (the road rig: the application delegate with the program's windows over the real
// system and server objects, the receiver stand-in program on 127.0.0.1), against
// a receiver that takes the login and never answers it: the window keeps running
// meanwhile (a timer runs, the busy indicator paints, Connect is disabled), Exit
// is answered at once and the program then ends in order without waiting for the
// receiver (the held login is cut short); the list emptied while
// the login waits leaves its answer to land; a late answer still explains a wrong
// code and logs in with the right one, and an ordinary login still logs in. A
// receiver chosen from the list stays the one shown while its login waits (the
// list, the IP box and the address fields are held; a click on the list opens
// nothing), and the panel opens for it. Over a log-in and the session's end the X
// server maps no window of the program only to unmap it in the same turn.
//
// Under the address sanitizer Qt runs on the test's Xvfb and the clicks go through
// the X server; under the thread sanitizer Qt stays offscreen and the clicks are Qt
// mouse events.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "domain/BelongingsManager.h"
#include "domain/BelongingsRecord.h"
#include "platform/InputInjector.h"
#include "player/QVPlayer.h"
#include "services/QVBroker.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/KitTime.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/PaintCounter.h"
#include "support/ui/WidgetClick.h"
#include "support/ui/XStacking.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanelController.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/ShellRoadRig.h"

namespace discovery_login_road_test {

constexpr char kCode[] = "6172";
constexpr char kWrongCode[] = "6173";
constexpr char kStatusHandler[] = "DiscoveryLoginRoadTest.ConnectStatus";

// Counts the mouse releases the application delivers to |watched| (disabled or
// not: the application's filters see every delivery).
class ReleaseCounter : public QObject {
 public:
  explicit ReleaseCounter(QWidget* watched) : watched_(watched) { qApp->installEventFilter(this); }
  ~ReleaseCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (receiver == watched_ && event->type() == QEvent::MouseButtonRelease) ++releases_;
    return false;
  }
  int releases() const { return releases_; }

 private:
  QWidget* const watched_;
  int releases_ = 0;
};

class DiscoveryLoginRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    StartRoad(uitest::RoadStart("QV_UI_DISCOVERY_LOGIN_ROAD", "ui.discovery_login_road", kCode));
    if (IsSkipped() || HasFatalFailure()) return;
    connect_ = Control<QAbstractButton>("btnLogin");
    busy_ = Control<QWidget>("BusyIndicator");
    ASSERT_TRUE(connect_ != nullptr && busy_ != nullptr);
    // When the login begins (connect status 2) a timer is posted: it runs while the
    // login still waits only when the login leaves the GUI loop running.
    watching_ = server_->ConnectStatusChanged().AddHandler(this, kStatusHandler, [this](const QVariant& argument) {
      const QVariantList change = argument.toList();
      if (change.size() < 3 || change[2].toInt() != 2) return;
      ++loginsBegun_;
      QTimer::singleShot(0, [this] {
        if (server_ != nullptr && server_->ConnectStatus() == 2) timerRanDuringLogin_ = true;
      });
    });
  }

  void TearDown() override {
    watching_.Reset();
    uitest::ShellRoad::TearDown();
  }

  template <class Widget>
  Widget* Control(const char* name) {
    return discovery_->Panel()->findChild<Widget*>(QString::fromLatin1(name));
  }

  // The stand-in's address and |code| typed, Connect clicked.
  void TypeAndConnect(const char* code) {
    ASSERT_NO_FATAL_FAILURE(TypeStandInAddress());
    Control<QLineEdit>("m_LoginCode")->setText(QLatin1String(code));
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), connect_));
  }

  // Connect with the code against a receiver that holds the login: returns once
  // the stand-in holds it (the login waits for its answer).
  void ConnectIntoAHeldLogin() {
    ASSERT_EQ(Ask("hold-logins 1"), "ok");
    ASSERT_NO_FATAL_FAILURE(TypeAndConnect(kCode));
    ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 2; })) << "the login did not begin in the loop";
    ASSERT_EQ(Ask("wait-held 1 " + std::to_string(qvtest::kLongWaitMs)), "held yes");
  }

  size_t Modals() { return alerts_.alerts().Count(apptest::FakeShellAlerts::Shown::kModal); }

  // A left click at |local| in |widget| as a person makes it, whether the widget
  // is enabled or not (XTest on the test's Xvfb; Qt mouse events offscreen).
  void ClickAt(QWidget* widget, const QPoint& local) {
    const QPoint at = widget->mapToGlobal(local);
    if (clicks_ != nullptr) {
      ASSERT_EQ(clicks_->MovePointer(at.x(), at.y(), InputInjector::kMoved), InputOutcome::kDone);
      ASSERT_EQ(clicks_->Button(InputInjector::kLeftButton, true, at.x(), at.y(), 1), InputOutcome::kDone);
      ASSERT_EQ(clicks_->Button(InputInjector::kLeftButton, false, at.x(), at.y(), 1), InputOutcome::kDone);
      return;
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  }

  // The user tries to choose item |index| of |list|: a click on the list, and when
  // that opens its popup, a click on the item. Returns once the click on the list
  // has landed (and the popup has closed again).
  void TryToChoose(QComboBox* list, int index) {
    ReleaseCounter released(list);
    ASSERT_NO_FATAL_FAILURE(ClickAt(list, list->rect().center()));
    QAbstractItemView* popup = list->view();
    ASSERT_TRUE(Wait([&] { return released.releases() > 0 || popup->isVisible(); })) << "the click did not land";
    if (!popup->isVisible()) return;
    const QRect item = popup->visualRect(list->model()->index(index, 0));
    ASSERT_FALSE(item.isEmpty());
    ASSERT_NO_FATAL_FAILURE(ClickAt(popup->viewport(), item.center()));
    ASSERT_TRUE(Wait([&] { return !popup->isVisible(); })) << "the list's popup stayed open";
  }

  // Everything posted to the GUI thread before now has run.
  static void Drain() {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(GuiThread::Post([done] { *done = true; }));
    ASSERT_TRUE(Wait([&] { return *done; }));
  }

  QAbstractButton* connect_ = nullptr;
  QWidget* busy_ = nullptr;
  OVCEvent::Subscription watching_;
  int loginsBegun_ = 0;
  bool timerRanDuringLogin_ = false;
};

// A receiver that never answers the login: the loop runs on while it waits (a
// timer posted as the login began runs, the busy indicator paints), Connect is
// disabled and a second login starts nothing; Exit is answered while the login
// still waits and abandons it, and the program then ends in order far within the
// login's read bound (the server cuts the connect short and joins its thread; the
// late answer reaches nothing).
TEST_F(DiscoveryLoginRoadTest, AReceiverThatNeverAnswersTheLoginLeavesTheWindowWorkingAndExitEndsIt) {
  uitest::PaintCounter paints(busy_);
  ASSERT_NO_FATAL_FAILURE(ConnectIntoAHeldLogin());
  EXPECT_TRUE(Wait([&] { return timerRanDuringLogin_; })) << "no event ran during the login";
  EXPECT_TRUE(Wait([&] { return busy_->isVisible() && paints.paints() > 0; }))
      << "the busy indicator was not painted during the login";
  EXPECT_TRUE(discovery_->LoggingIn());
  EXPECT_FALSE(connect_->isEnabled());
  discovery_->imLogin_Click();
  Drain();
  EXPECT_EQ(loginsBegun_, 1) << "a second login began";
  EXPECT_EQ(server_->ConnectStatus(), 2);

  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), Control<QWidget>("Exit")));
  ASSERT_TRUE(Wait([&] { return !alerts_.alerts().Quits().empty(); })) << "Exit was not answered";
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>({0}));
  EXPECT_EQ(server_->ConnectStatus(), 2) << "Exit waited for the login";
  EXPECT_FALSE(discovery_->LoggingIn()) << "Exit abandons the login";
  EXPECT_TRUE(busy_->isHidden());

  // The shell's end, as after the loop quit: windows first, then the delegate
  // with the server and system objects, while the receiver still holds the login.
  watching_.Reset();
  qvtest::Stopwatch ending;
  discovery_.reset();
  basic_.reset();
  server_ = nullptr;
  delegate_.reset();
  // An upper bound for a slow machine, a third of the wait for the login's answer.
  EXPECT_LT(ending.ElapsedMs(), QVBroker::kDefaultReadTimeoutMs / 3) << "the end waited for the receiver";
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Modals(), 0u);
}

// The list emptied and refilled while the login waits (the shell's reset, a scan
// report): the login goes on with its own record, and its answer, once the
// receiver drops the connection, lands: one alert, Connect and the indicator back.
// The next login, answered, logs in.
TEST_F(DiscoveryLoginRoadTest, TheListResetDuringTheLoginLeavesItsAnswerToLand) {
  ASSERT_NO_FATAL_FAILURE(ConnectIntoAHeldLogin());
  discovery_->ReSetDiscoveredRecords();
  std::thread reporter([this] {
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("Found meanwhile"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_CommWay(1);
    record.setM_bValid(true);
    discovery_->addDiscoverBelongingRecord(&record);
  });
  reporter.join();
  ASSERT_TRUE(Wait([&] { return discovery_->DiscoveredRecords().size() == 1; }));
  discovery_->ReSetDiscoveredRecords();
  EXPECT_TRUE(discovery_->LoggingIn());
  EXPECT_EQ(server_->ConnectStatus(), 2);

  ASSERT_EQ(Ask("release-held"), "ok");
  ASSERT_TRUE(Wait([&] { return !discovery_->LoggingIn(); })) << "the login's answer did not land";
  EXPECT_EQ(server_->ConnectStatus(), 1);
  ASSERT_EQ(Modals(), 1u);
  EXPECT_EQ(alerts_.alerts().Alerts().back().alert.messageText, QStringLiteral("Connection Error"));
  EXPECT_TRUE(connect_->isEnabled());
  EXPECT_TRUE(busy_->isHidden());

  ASSERT_EQ(Ask("hold-logins 0"), "ok");
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  EXPECT_EQ(Modals(), 1u);
}

// The login's own results, given by a receiver that answers only once the loop
// has run meanwhile: a wrong code is explained as before and gives Connect back;
// the right code logs in (the basic panel shows) without an alert.
TEST_F(DiscoveryLoginRoadTest, ALateAnswerStillExplainsAWrongCodeAndLogsInWithTheRightOne) {
  ASSERT_EQ(Ask("hold-logins 1"), "ok");
  ASSERT_NO_FATAL_FAILURE(TypeAndConnect(kWrongCode));
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 2; })) << "the login did not begin in the loop";
  ASSERT_EQ(Ask("wait-held 1 " + std::to_string(qvtest::kLongWaitMs)), "held yes");
  EXPECT_TRUE(Wait([&] { return timerRanDuringLogin_; })) << "no event ran during the login";
  EXPECT_FALSE(connect_->isEnabled());
  ASSERT_EQ(Ask("answer-held"), "ok");
  ASSERT_TRUE(Wait([&] { return Modals() == 1; })) << "no alert for a wrong code";
  EXPECT_EQ(alerts_.alerts().Alerts().back().alert.informativeText,
            QStringLiteral("Login Fail! Please check login code again."));
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_FALSE(discovery_->LoggingIn());
  EXPECT_TRUE(connect_->isEnabled());
  EXPECT_TRUE(busy_->isHidden());

  timerRanDuringLogin_ = false;
  ASSERT_NO_FATAL_FAILURE(TypeAndConnect(kCode));
  ASSERT_EQ(Ask("wait-held 2 " + std::to_string(qvtest::kLongWaitMs)), "held yes");
  EXPECT_TRUE(Wait([&] { return timerRanDuringLogin_; })) << "no event ran during the login";
  ASSERT_EQ(Ask("answer-held"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
  ASSERT_TRUE(Wait([&] { return basic_->Panel() != nullptr && Drawn(basic_->Panel()); })) << "no basic panel";
  EXPECT_FALSE(discovery_->LoggingIn());
  EXPECT_EQ(Modals(), 1u);
  EXPECT_EQ(loginsBegun_, 2);
}

// Two receivers listed by the scan and the first one chosen; Connect into a login
// that receiver holds: the list, the IP box and the address fields are held (Exit
// is not), and a person's click on the list changes nothing. Once the receiver
// answers, the panel opens for the receiver the list shows, and the list is
// given back.
TEST_F(DiscoveryLoginRoadTest, TheChosenReceiverStaysShownWhileItsLoginWaitsAndThePanelOpensForIt) {
  QComboBox* list = Control<QComboBox>("selectServer");
  QCheckBox* typed = Control<QCheckBox>("enableIPButton");
  ASSERT_TRUE(list != nullptr && typed != nullptr);
  ASSERT_NO_FATAL_FAILURE(ReportFound("Stand-in room", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(ReportFound("Other room", "127.0.0.2"));
  ASSERT_TRUE(Wait([&] { return list->count() == 2; })) << "the scan's receivers were not listed";
  ASSERT_EQ(list->currentText().toStdString(), "Stand-in room");
  ASSERT_FALSE(typed->isChecked());
  ASSERT_TRUE(list->isEnabled());

  ASSERT_EQ(Ask("hold-logins 1"), "ok");
  Control<QLineEdit>("m_LoginCode")->setText(QLatin1String(kCode));
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), connect_));
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 2; })) << "the login did not begin in the loop";
  ASSERT_EQ(Ask("wait-held 1 " + std::to_string(qvtest::kLongWaitMs)), "held yes");

  EXPECT_FALSE(connect_->isEnabled());
  EXPECT_FALSE(list->isEnabled()) << "the list can be changed during the login";
  EXPECT_FALSE(typed->isEnabled()) << "the IP box can be changed during the login";
  for (const char* octet : {"lbIPFirstNumber", "lbIPSecondNumber", "lbIPThirdNumber", "lbIPFourthNumber"}) {
    EXPECT_FALSE(Control<QLineEdit>(octet)->isEnabled()) << octet;
  }
  EXPECT_TRUE(Control<QWidget>("Exit")->isEnabled());
  ASSERT_NO_FATAL_FAILURE(TryToChoose(list, 1));
  EXPECT_EQ(list->currentText().toStdString(), "Stand-in room") << "another receiver was chosen during the login";

  ASSERT_EQ(Ask("answer-held"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 0; })) << "no login";
  ASSERT_TRUE(Wait([&] { return basic_->Panel() != nullptr && Drawn(basic_->Panel()); })) << "no basic panel";
  const BelongingsRecordApple* login = server_->GetCurrentLoginRecord();
  ASSERT_NE(login, nullptr);
  const int shown = list->currentIndex();
  ASSERT_GE(shown, 0);
  ASSERT_LT(static_cast<size_t>(shown), discovery_->DiscoveredRecords().size());
  EXPECT_EQ(login->m_Address().toStdString(),
            discovery_->DiscoveredRecords()[static_cast<size_t>(shown)]->m_Address().toStdString())
      << "the panel opened for another receiver than the list shows";
  EXPECT_EQ(login->m_Address().toStdString(), "127.0.0.1");
  EXPECT_FALSE(discovery_->LoggingIn());
  EXPECT_TRUE(list->isEnabled());
  EXPECT_TRUE(typed->isEnabled());
  EXPECT_EQ(Modals(), 0u);
}

#if !defined(QV_TSAN_BUILD)
// The X server's record of the program's windows over the run's first log-in and
// the session's end: no window was mapped and unmapped in one turn of the loop
// (never painted, such a window stays mapped under a reparenting window manager,
// which maps it after the unmap). The admin panel, loaded for the session, is not
// mapped.
TEST_F(DiscoveryLoginRoadTest, NoWindowIsMappedAndUnmappedAtOnceOverALogInAndTheSessionsEnd) {
  uitest::MapRecord record(ScreenDisplay());
  ASSERT_TRUE(record.ok());
  ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
  ASSERT_EQ(Ask("end-session"), "ok");
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1 && Drawn(discovery_->Panel()); }))
      << "the session did not end";
  ASSERT_NO_FATAL_FAILURE(uitest::ExpectNoWindowMappedAndUnmappedAtOnce(record));
  const auto mapped = [&](QWidget* window) {
    for (const uitest::MapRecord::Change& change : record.Changes()) {
      if (change.mapped && change.window == window->winId()) return true;
    }
    return false;
  };
  EXPECT_TRUE(mapped(basic_->Panel())) << "the record missed the panel's map";
  std::shared_ptr<AdminControlPanelController> admin = delegate_->GetAdminControlPanelController();
  auto* adminCore = dynamic_cast<qvui::ControlPanelCore*>(admin.get());
  ASSERT_NE(adminCore, nullptr);
  ASSERT_NE(adminCore->Window(), nullptr) << "the admin panel was not loaded with the session";
  EXPECT_FALSE(mapped(adminCore->Window())) << "the admin panel was mapped";
}
#endif

}  // namespace discovery_login_road_test
