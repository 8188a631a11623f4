/*
 * Drives the pairing window's controller through scripted collaborators: a receiver facade that
 * plays back scan and probe reports, a shell host whose quit and terminate calls are recorded, and
 * a defaults file under the test's root. Open() builds the controller from these and asks for its
 * window; the tests then call click handlers, send mouse events or report receivers, and read back
 * the controller's lists, its pairing status and the widgets. Reports may come from other threads
 * and are taken in on the GUI thread, so a test has to let that loop run, mostly through Sync(),
 * before it checks a result. What a report or a click does depends on the scene step, so the tests
 * set the step first. Saved pairings have to be stored before Open().
 */
#include "ui/WifiPairingPanelController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QString>
#include <QTableView>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/OVCEvent.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingCipher.h"
#include "pairing/TableViewEntity.h"
#include "support/app/FakeShellHost.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/kit/LogCapture.h"
#include "ui/BusyIndicator.h"
#include "ui/SavedPairingRig.h"
#include "ui/CustomShapeButton.h"
#include "ui/SkinTestRig.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingTableModel.h"

namespace {

using apptest::ScriptedReceiverFacade;
using Controller = qvui::WifiPairingPanelController;

// Describes one scripted receiver. The defaults give a way 1 receiver, which is told apart by its
// address; way 2 is told apart by the jid, and way 0 by neither.
struct Receiver {
  const char* name;
  const char* address;
  int32_t way = 1;
  const char* jid = "";
  uint8_t attr = 0;  // bit 0: no login code
  uint32_t features = 1;
};

// Builds a record the caller owns. Its discovering state is 1, as for a receiver that was found;
// ReportLost() sets it to 0 afterwards.
std::unique_ptr<BelongingsRecordApple> MakeRecord(const Receiver& receiver) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(QString::fromUtf8(receiver.name));
  record->setM_Address(QString::fromUtf8(receiver.address));
  record->setM_CommWay(receiver.way);
  record->setJid(QString::fromUtf8(receiver.jid));
  record->setM_Attr(receiver.attr);
  record->setM_SupportedFeatures(receiver.features);
  record->setM_DiscoveringState(1);
  return record;
}

// Reduces records to their names in list order, so one comparison checks the content, the order
// and the number of entries.
std::vector<std::string> Names(const std::vector<std::shared_ptr<BelongingsRecordApple>>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record->m_Name().toStdString());
  return names;
}

// What the model answers for each row, as the views show it.
std::vector<std::string> Shown(const QAbstractItemModel* model) {
  std::vector<std::string> rows;
  for (int row = 0; row < model->rowCount(); ++row) {
    rows.push_back(model->data(model->index(row, 0)).toString().toStdString());
  }
  return rows;
}

// Holds the collaborators a controller needs and makes the controller late, in Open(), so that a
// test can first store pairings or change the facade's answers.
class WifiPairingPanelControllerTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    // The base set-up comes first because root_, used for the defaults file, and the packed files
    // below depend on it.
    SkinTestRig::SetUp();
    facade_ = std::make_shared<ScriptedReceiverFacade>();
    defaults_ = std::make_shared<UserDefaults>(QString::fromStdString(root_ + "/pairing-defaults.conf"));
    // This joiner ID is what a click in the device list later copies into the chosen record as its
    // owner.
    AppSetting::defaultSetting()->setJoinerID(QStringLiteral("joiner-7"));
    WritePacked("UI/Default/FeatureSet.dat", "<Functions FindServerByIP=\"1\"/><DiscoveryForm/>");
    WritePacked("Language/English.dat", "<DiscoveryForm/><Startup/><WarningWindow/>");
  }
  void TearDown() override {
    // The controller goes before the base tears down, while the facade, the defaults and the shell
    // it was given still exist.
    controller_.reset();
    SkinTestRig::TearDown();
  }

  // A saved pairing in the user defaults (record |n|).
  void SavePairing(int n, const char* device, const char* ssid) { uitest::SavePairing(*defaults_, n, device, ssid, "pw"); }

  // |adjust| changes the options before the controller is made.
  Controller& Open(const std::function<void(qvui::WifiPairingPanelOptions&)>& adjust = nullptr) {
    qvui::WifiPairingPanelOptions options;
    options.facade = facade_;
    options.setting = AppSetting::defaultSetting();
    shell_.mode = QStringLiteral("Regular");
    // Quitting is only recorded here, so a test that closes the window can check the status and
    // the test process goes on.
    shell_.quit = [this](int status) { quits_.push_back(status); };
    shell_.terminateWifiUtility = [this] { ++terminations_; };
    // A plain pointer to a fixture member: the shell is declared before controller_, so it
    // outlives the controller even if TearDown() did not reset it.
    options.shell = &shell_;
    options.makeDiscoveryFlow = [] { return nullptr; };
    WifiPairingDataStore::Options store;
    store.userDefaults = defaults_;
    options.store = store;
    // Runs last, so a test's own values replace the defaults set above. The options are moved away
    // on the next line, so a later change would have no effect.
    if (adjust) adjust(options);
    controller_ = std::make_unique<Controller>(QStringLiteral("WifiPairingPanel"), std::move(options));
    controller_->PanelWindow();
    return *controller_;
  }

  WifiPairingPanel* Panel() { return controller_->PanelWindow(); }

  // Reports |receiver| as found and waits until the report was handled: a marker
  // report follows it (reports are handled in order), and the marker is taken out
  // again by its removal report.
  void Report(const Receiver& receiver) {
    // The record stays owned here and is freed on return, after Sync() has let the report be
    // handled. The facade only gets a plain pointer.
    std::unique_ptr<BelongingsRecordApple> record = MakeRecord(receiver);
    facade_->ReportFound(record.get());
    Sync();
  }
  void ReportLost(const Receiver& receiver) {
    std::unique_ptr<BelongingsRecordApple> record = MakeRecord(receiver);
    // MakeRecord() sets 1, the state of a found receiver; a removal report carries 0.
    record->setM_DiscoveringState(0);
    facade_->ReportLost(record.get());
    Sync();
  }
  // Runs the GUI loop until every report posted so far was handled.
  void Sync() {
    // The marker is a closure posted to the GUI thread. It runs after what was posted before it,
    // so once done is true the earlier reports have been handled. A failed assertion leaves only
    // this helper; the calling test goes on.
    bool done = false;
    ASSERT_TRUE(GuiThread::Post([&done] { done = true; }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&done] { return done; }, uitest::kWaitSeconds));
  }

  // Finds the first row that matches both the type and the name, or gives -1. The type is needed
  // because a saved pairing, a found receiver and an access point may share a name.
  int RowOf(const char* name, int type) {
    const auto& rows = controller_->AllDataDic();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].Type() == type && rows[i].Name() == QString::fromUtf8(name)) return static_cast<int>(i);
    }
    return -1;
  }

  // A left click on |row| of |view| as the mouse gives it.
  static void ClickRow(QTableView* view, int row) {
    // visualRect() answers in viewport coordinates, which is why the events below go to the
    // viewport and not to the view itself.
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    ASSERT_TRUE(cell.isValid());
    const QPointF at(cell.center());
    const QPointF global(view->viewport()->mapToGlobal(cell.center()));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // As Qt defines it, buttons() on a release no longer holds the button that was let go, hence
      // NoButton there and LeftButton on the press.
      QMouseEvent event(type, at, global, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &event);
    }
  }

  // Shared with the controller, so tests can script reports and read the recorded calls after
  // handing it over.
  std::shared_ptr<ScriptedReceiverFacade> facade_;
  std::shared_ptr<UserDefaults> defaults_;
  apptest::FakeShellHost shell_;
  std::unique_ptr<Controller> controller_;
  // The exit statuses in the order they were asked for; an empty list means the controller did not
  // ask the application to quit.
  std::vector<int> quits_;
  int terminations_ = 0;
};

// --- The table model ---------------------------------------------------------

// One model answers for both tables after the step: the device/AP list's rows in
// step 1 (seven blanks and the name; titles with their image; 22 high), no rows in
// step 2, the found receivers in step 3.
TEST_F(WifiPairingPanelControllerTest, TableModelFollowsTheStep) {
  if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES cipher on this machine";
  // Stored before Open(), as the controller gets the defaults through its options when it is made.
  SavePairing(1, "Home", "HomeNet");
  Controller& controller = Open();
  controller.OnWifiScanDone({{"Cafe", "01:02:03:04:05:06"}});
  Report({"Room", "10.0.0.5"});
  Panel()->show();

  QTableView* apList = Panel()->imDeviceAndAPList;
  QTableView* deviceList = Panel()->imDeviceList2;
  ASSERT_EQ(apList->model(), deviceList->model());
  // Two titles split the list. The receiver Room stands before the access point Cafe although the
  // access points came in first, so the order follows the kind of entry and not the time of
  // arrival.
  const std::vector<std::string> step1 = {"Saved", "       Home", "Device/AP Around You", "       Room",
                                          "       Cafe"};
  EXPECT_EQ(Shown(apList->model()), step1);
  const QAbstractItemModel* model = apList->model();
  EXPECT_EQ(model->data(model->index(0, 0), qvui::WifiPairingTableModel::kImagePathRole).toString(),
            "UI/Default/PairingWindow/Title_Saved.png");
  EXPECT_EQ(model->data(model->index(2, 0), qvui::WifiPairingTableModel::kImagePathRole).toString(),
            "UI/Default/PairingWindow/Title_AP.png");
  // Titles lack the selectable flag, which keeps the view's own selection from taking them.
  EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable);
  EXPECT_TRUE(model->flags(model->index(1, 0)) & Qt::ItemIsSelectable);
  EXPECT_EQ(model->data(model->index(1, 0), Qt::SizeHintRole).toSize().height(), 22);
  EXPECT_EQ(apList->rowHeight(1), 22);

  controller.SetSceneState(Controller::kSceneState_Step2);
  EXPECT_EQ(apList->model()->rowCount(), 0);
  EXPECT_EQ(deviceList->model()->rowCount(), 0);

  controller.SetSceneState(Controller::kSceneState_Step3);
  // Room was found in step 1 and does not count for this list: the third step starts empty and
  // shows what is reported from now on.
  EXPECT_EQ(deviceList->model()->rowCount(), 0);
  Report({"Dev-1", "10.0.0.9"});
  EXPECT_EQ(Shown(deviceList->model()), std::vector<std::string>{"Dev-1"});
  EXPECT_EQ(deviceList->rowHeight(0), 22);

  controller.SetSceneState(Controller::kSceneState_Step1);
  // Dev-1 is among the receivers found by now, yet the rows are the same as at first: going back
  // to step 1 does not by itself rebuild the list.
  EXPECT_EQ(Shown(apList->model()), step1);
}

// A title row is never chosen: a click on it leaves no selection; a click on a
// receiver chooses it and moves the pairing status through 1 to 2.
TEST_F(WifiPairingPanelControllerTest, ClicksChooseRowsButNeverTitles) {
  Controller& controller = Open();
  controller.OnWifiScanDone({{"Cafe", "01:02:03:04:05:06"}});
  Report({"Room", "10.0.0.5"});
  Panel()->show();
  std::vector<int> statuses;
  // The handler's argument is the list [sender, old, new], so index 2 is the new status. The
  // handler holds a reference to statuses, so the subscription must not outlive that vector.
  OVCEvent::Subscription recording = controller.WifiPairingFlowChanged().AddHandler(this, "test", [&statuses](const QVariant& argument) {
    statuses.push_back(argument.toList().at(2).toInt());
  });

  QTableView* apList = Panel()->imDeviceAndAPList;
  ClickRow(apList, 0);  // the title
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPRow(), -1);
  EXPECT_EQ(controller.m_CurrentDeviceAndAP(), -1);
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 1);
  EXPECT_TRUE(apList->selectionModel()->selectedRows().isEmpty());
  // Selected by program, it is deselected at once too.
  apList->selectionModel()->select(apList->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPRow(), -1);
  EXPECT_TRUE(apList->selectionModel()->selectedRows().isEmpty());

  const int room = RowOf("Room", TableViewEntity::kFoundReceiver);
  ASSERT_GE(room, 0);
  // The status is 1 here. Clearing the record lets the two clicks below be traced alone.
  statuses.clear();
  ClickRow(apList, room);
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPRow(), room);
  EXPECT_EQ(controller.m_CurrentDeviceAndAP(), room);
  EXPECT_EQ(controller.deviceType(), TableViewEntity::kFoundReceiver);
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 2);
  const int cafe = RowOf("Cafe", TableViewEntity::kAccessPoint);
  // Room took the status from 1 to 2 and recorded 2; the step through 1 was no change and raised
  // nothing. Cafe starts at 2, so it records 1 and then 2, which gives {2, 1, 2} in total.
  ClickRow(apList, cafe);
  EXPECT_EQ(controller.deviceType(), TableViewEntity::kAccessPoint);
  // Each new choice goes through 1, so scene 2 applies again.
  EXPECT_EQ(statuses, (std::vector<int>{2, 1, 2}));
  recording.Reset();
}

// A rebuilt list keeps the chosen row when it is still listed, wherever it moved.
TEST_F(WifiPairingPanelControllerTest, RebuildKeepsTheChosenRow) {
  Controller& controller = Open();
  controller.OnWifiScanDone({{"Net-M", "01:02:03:04:05:06"}});
  controller.Selection().selectDeviceAndAPRow(RowOf("Net-M", TableViewEntity::kAccessPoint));
  // Net-A now stands ahead of Net-M, so a selection kept by row number would point at the wrong
  // network. The choice has to be found again by its entry.
  controller.OnWifiScanDone({{"Net-A", "0a:02:03:04:05:06"}, {"Net-M", "01:02:03:04:05:06"}});
  ASSERT_NE(controller.Selection().SelectedDeviceAndAPEntity(), nullptr);
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPEntity()->Name(), "Net-M");
  // With Net-M no longer listed the choice is dropped; it must not pass to Net-A, which has taken
  // its place.
  controller.OnWifiScanDone({{"Net-A", "0a:02:03:04:05:06"}});
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPEntity(), nullptr);
}

// --- Scan reports ------------------------------------------------------------

TEST_F(WifiPairingPanelControllerTest, ReportsInStep1BuildTheListOnceEach) {
  Controller& controller = Open();
  // From a worker thread, as the system object reports.
  std::thread reporter([this] {
    // This record dies with the lambda, before the GUI loop runs in Sync(). The report therefore
    // may not rely on the plain pointer once ReportFound() has returned.
    std::unique_ptr<BelongingsRecordApple> record = MakeRecord({"Room", "10.0.0.5"});
    facade_->ReportFound(record.get());
  });
  // Joined before Sync(), so that the report is already posted when the marker is; otherwise the
  // marker could overtake it.
  reporter.join();
  Sync();
  Report({"Room", "10.0.0.5"});                      // the same address: ignored
  Report({"Hall", "10.0.0.6", 2, "hall@x"});        // way 2
  Report({"Hall again", "10.0.0.7", 2, "hall@x"});  // the same jid: ignored
  Report({"Cable", "", 0});                          // way 0 is never matched
  Report({"Cable", "", 0});
  // Six reports leave four entries. "Hall again" came with a new address and is still dropped, so
  // way 2 compares the jid alone, and the two Cable entries stay because nothing identifies them.
  EXPECT_EQ(Names(controller.DiscoveredRecords()), (std::vector<std::string>{"Room", "Hall", "Cable", "Cable"}));
  // The second list belongs to step 3 and stays empty for reports taken in step 1.
  EXPECT_TRUE(controller.DeviceRecords().empty());
  EXPECT_GE(RowOf("Room", TableViewEntity::kFoundReceiver), 0);
  EXPECT_GE(RowOf("Hall", TableViewEntity::kFoundReceiver), 0);
  // The wanted feature follows the supported features.
  Report({"Cam", "10.0.0.8", 1, "", 0, 2});
  EXPECT_EQ(controller.DiscoveredRecords().back()->m_WantedFeature(), 2u);
  EXPECT_EQ(controller.DiscoveredRecords().front()->m_WantedFeature(), 1u);
}

TEST_F(WifiPairingPanelControllerTest, ReportsInStep2AreKeptButNotListed) {
  Controller& controller = Open();
  controller.SetSceneState(Controller::kSceneState_Step2);
  // Counted after the change to step 2, so the comparison at the end sees just the effect of the
  // two reports.
  const size_t rows = controller.AllDataDic().size();
  Report({"Room", "10.0.0.5"});
  Report({"Room", "10.0.0.5"});  // appended again: nothing is matched in step 2
  EXPECT_EQ(Names(controller.DiscoveredRecords()), (std::vector<std::string>{"Room", "Room"}));
  EXPECT_TRUE(controller.DeviceRecords().empty());
  EXPECT_EQ(controller.AllDataDic().size(), rows);
}

// In step 3 a report joins the device list; the awaited saved receiver is kept as
// CurrentRecord and ends the discovery wait.
TEST_F(WifiPairingPanelControllerTest, ReportsInStep3FillTheDeviceListAndFindTheAwaitedReceiver) {
  if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES cipher on this machine";
  SavePairing(1, "Home", "HomeNet");
  Controller& controller = Open();
  // Choosing the saved pairing by name makes Home the receiver to wait for. It has to happen
  // before step 3, where reports are compared with that choice.
  controller.SelectPairingData(QStringLiteral("Home"));
  ASSERT_NE(controller.Selection().SelectedDeviceAndAPEntity(), nullptr);
  controller.SetSceneState(Controller::kSceneState_Step3);
  Report({"Other", "10.0.0.4"});
  EXPECT_EQ(controller.CurrentRecord(), nullptr);
  // Other joins the lists but is not the awaited one, so nobody waiting on the semaphore may be
  // woken by it.
  EXPECT_EQ(controller.m_WifiDiscoverySemaphore().Count(), 0);
  Report({"Home", "10.0.0.5"});
  Report({"Home", "10.0.0.5"});  // the same address: ignored
  EXPECT_EQ(Names(controller.DeviceRecords()), (std::vector<std::string>{"Other", "Home"}));
  EXPECT_EQ(Names(controller.DiscoveredRecords()), (std::vector<std::string>{"Other", "Home"}));
  ASSERT_NE(controller.CurrentRecord(), nullptr);
  EXPECT_EQ(controller.CurrentRecord()->m_Address(), "10.0.0.5");
  // Home was reported twice and the count is 1. A signal left over from the repeat would let a
  // later wait end before its receiver had been found.
  EXPECT_EQ(controller.m_WifiDiscoverySemaphore().Count(), 1);
  EXPECT_EQ(Shown(Panel()->imDeviceList2->model()), (std::vector<std::string>{"Other", "Home"}));
}

// A removal report takes its entry out of the list it was found in and redraws;
// way 0 is ignored.
TEST_F(WifiPairingPanelControllerTest, RemovalReportsRemoveTheirEntry) {
  Controller& controller = Open();
  Report({"Room", "10.0.0.5"});
  Report({"Hall", "10.0.0.6"});
  Report({"Cable", "", 0});
  // The address decides for way 1, so the entry goes although the name in the removal report
  // differs.
  ReportLost({"Room (renamed)", "10.0.0.5"});
  ReportLost({"Cable", "", 0});
  // Cable stays after its removal report: way 0 carries nothing to match by, and removing some
  // entry of that way could hit a different receiver.
  EXPECT_EQ(Names(controller.DiscoveredRecords()), (std::vector<std::string>{"Hall", "Cable"}));
  EXPECT_LT(RowOf("Room", TableViewEntity::kFoundReceiver), 0);
  EXPECT_GE(RowOf("Hall", TableViewEntity::kFoundReceiver), 0);

  controller.SetSceneState(Controller::kSceneState_Step3);
  Report({"Dev-1", "10.0.1.1"});
  Report({"Dev-2", "10.0.1.2"});
  Report({"Dev-3", "10.0.1.3"});
  // Row 2 is Dev-3. Removing Dev-1 from the front moves it to row 1, and the selection has to
  // follow the receiver; when Dev-3 itself is lost, the selection becomes -1.
  controller.Selection().selectDeviceRow(2);
  ReportLost({"Dev-1", "10.0.1.1"});
  EXPECT_EQ(Names(controller.DeviceRecords()), (std::vector<std::string>{"Dev-2", "Dev-3"}));
  // The chosen receiver stays chosen at its new index.
  EXPECT_EQ(controller.Selection().SelectedDeviceRow(), 1);
  EXPECT_EQ(Shown(Panel()->imDeviceList2->model()), (std::vector<std::string>{"Dev-2", "Dev-3"}));
  ReportLost({"Dev-3", "10.0.1.3"});
  EXPECT_EQ(controller.Selection().SelectedDeviceRow(), -1);
  // Lost from the receivers found as well: the first step's list shows them again.
  EXPECT_EQ(Names(controller.DiscoveredRecords()), (std::vector<std::string>{"Hall", "Cable", "Dev-2"}));
}

TEST_F(WifiPairingPanelControllerTest, ReportsWhileTheWindowDoesNotScanAreIgnored) {
  Controller& controller = Open();
  controller.Probe().StopWindowScan();
  Report({"Room", "10.0.0.5"});
  // Checked before the scan starts again. The second report has the same address, so a first one
  // taken by mistake would also give a final count of 1.
  EXPECT_TRUE(controller.DiscoveredRecords().empty());
  controller.Probe().StartWindowScan();
  Report({"Room", "10.0.0.5"});
  EXPECT_EQ(controller.DiscoveredRecords().size(), 1u);
}

// A report still on its way when the controller goes is dropped: what it hands
// to the GUI thread finds the controller gone and does nothing (a report that
// arrives while the controller is there is taken, and logs it).
TEST_F(WifiPairingPanelControllerTest, ReportAfterTheControllerWentIsDropped) {
  // The capture must start before Open() and at the info level, as the check relies on a line the
  // controller logs when it takes a report.
  qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  Open();
  Report({"Hall", "10.0.0.4"});
  ASSERT_EQ(Names(controller_->DiscoveredRecords()), std::vector<std::string>{"Hall"});
  // Shows that a taken report does leave this line in the log. Without it, the missing line for
  // Room at the end would prove nothing.
  ASSERT_TRUE(log.Contains("addRecord - DiscoveredRecords - record = Hall"));

  std::unique_ptr<BelongingsRecordApple> record = MakeRecord({"Room", "10.0.0.5"});
  // Called directly and without Sync(), so the work for the GUI thread is still pending when the
  // controller is destroyed two lines below.
  controller_->addDiscoverBelongingRecord(record.get());
  controller_->OnScanEvent(5);
  controller_.reset();
  // Runs the pending work with the controller gone. Work that held on to a plain controller
  // pointer would reach a destroyed object here.
  Sync();
  EXPECT_FALSE(log.Contains("record = Room")) << "a report reached the controller after it went";
}

// --- Clicks in the device list -----------------------------------------------

TEST_F(WifiPairingPanelControllerTest, DeviceClickTakesTheJoinerIdAndTheCodeNeed) {
  struct Case {
    // Bit 0 of attr means that the receiver needs no login code; the other two members are what
    // the click should leave behind.
    uint8_t attr;
    int loginCode;
    const char* password;
  };
  // With attr 0 a code is needed: the code flag becomes 1 and the password stays "kept". With attr
  // 1 the flag becomes 0 and the password is emptied.
  for (const Case& c : {Case{0, 1, "kept"}, Case{1, 0, ""}}) {
    // Gives each case a new controller, so no selection or record is left from the case before.
    // The new one is built before the assignment destroys the old one.
    Open();
    controller_->SetSceneState(Controller::kSceneState_Step3);
    Report({"Dev", "10.0.1.1", 1, "", c.attr});
    // Filled in before the click, so that the case without a code can show the click clearing it.
    controller_->DeviceRecords()[0]->setM_Password(QStringLiteral("kept"));
    Panel()->show();
    ClickRow(Panel()->imDeviceList2, 0);
    const BelongingsRecordApple& record = *controller_->DeviceRecords()[0];
    EXPECT_EQ(controller_->Selection().SelectedDeviceRow(), 0);
    EXPECT_EQ(record.m_OwnerID(), "joiner-7");
    EXPECT_EQ(record.m_Password(), c.password);
    EXPECT_EQ(controller_->deviceLoginCode(), c.loginCode);
    EXPECT_EQ(controller_->WifiPairingFlowStatus(), 5);
  }
}

// --- Progress box --------------------------------------------------------------

struct BoxCase {
  // The flag before the change. Together with newFlag and deviceType it forms the key of the
  // table; the flag reached is not enough to decide whether a box shows.
  int oldFlag;
  int newFlag;
  int deviceType;
  // Stands for both effects of a change in the table, the visible box and the signal to whoever
  // waits for it.
  bool shown;
};

class ProgressBoxTest : public WifiPairingPanelControllerTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ProgressBoxTest, AnswersOnlyTheChangesOfItsTable) {
  const BoxCase& c = GetParam();
  Controller& controller = Open();
  // Set before the flag, because the answer to a flag change depends on the device type at that
  // moment.
  controller.setDeviceType(c.deviceType);
  controller.setWindowsChangedFlag(c.oldFlag);
  auto box = std::static_pointer_cast<qvui::SystemPreparationPanelController>(
      controller.m_SystemPreparationController());
  // Reaching the old flag can itself show the box: for the case 1 to 2, the step from 0 to 1
  // already does. Box, message and semaphore are therefore put back before the change under test.
  // The window may still be null if no box was shown yet.
  if (box->window() != nullptr) box->window()->orderOut();
  box->setMessage(QString());
  controller.m_WindowsChangedSemaphore().Reset();

  controller.setWindowsChangedFlag(c.newFlag);
  EXPECT_EQ(controller.m_WindowsChangedSemaphore().Count(), c.shown ? 1 : 0);
  EXPECT_EQ(box->window() != nullptr && box->window()->isVisible(), c.shown);
  // Indexed by the new flag, 1 to 5. Index 0 is a placeholder, since a change to 0 shows no box.
  const char* texts[] = {"", "AP Changing...", "Waiting for device response...", "Auto login...",
                         "Changing mode.....", "Start reconnect..."};
  EXPECT_EQ(box->message(), c.shown ? QString::fromUtf8(texts[c.newFlag]) : QString());
  if (c.shown) {
    ASSERT_NE(box->window(), nullptr);
    EXPECT_FALSE(box->imCancel()->isVisible());
  }
}

// The old flag and the type both matter. From 0 to 3 the box shows for types 1 and 3 but not for 0
// and 2; from 2 to 3 it shows for 0 and 2 but not for 3. Flag 4 shows coming from 3 but not from
// 2, and the changes back to 0 show nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressBoxTest,
    ::testing::Values(BoxCase{0, 1, 2, true}, BoxCase{0, 1, 0, true}, BoxCase{2, 1, 0, false},
                      BoxCase{1, 2, 0, true}, BoxCase{1, 2, 1, false}, BoxCase{0, 2, 0, false},
                      BoxCase{0, 3, 1, true}, BoxCase{0, 3, 3, true}, BoxCase{0, 3, 0, false},
                      BoxCase{0, 3, 2, false}, BoxCase{2, 3, 0, true}, BoxCase{2, 3, 2, true},
                      BoxCase{2, 3, 3, false}, BoxCase{3, 4, 0, true}, BoxCase{2, 4, 0, false},
                      BoxCase{0, 5, 0, true}, BoxCase{3, 5, 2, true}, BoxCase{1, 0, 0, false},
                      BoxCase{3, 0, 1, false}));

// A change that misses the table gives no signal: the road's wait ends at its bound.
TEST_F(WifiPairingPanelControllerTest, ProgressWaitEndsAtItsBoundWithoutABox) {
  // The default bound is checked on its own, since the controller below runs with a shorter one to
  // keep the test quick.
  EXPECT_EQ(qvui::WifiPairingPanelOptions().windowsChangedBoundSeconds, 5);
  Controller& controller = Open([](qvui::WifiPairingPanelOptions& options) { options.windowsChangedBoundSeconds = 0.3; });
  controller.setDeviceType(2);
  // From 0 to 1 with type 2 is a change of the table, so the signal comes and the wait ends with
  // true.
  EXPECT_TRUE(controller.ChangeProgressAndWait(1));
  EXPECT_FALSE(controller.ChangeProgressAndWait(3));  // 1 -> 3 shows nothing
}

// --- Refresh and the LAN probe ---------------------------------------------------

TEST_F(WifiPairingPanelControllerTest, WifiRefreshStartsStopsAndWaitsForTheProbe) {
  Controller& controller = Open();
  // isVisible() is true only when the parents are visible too, so the spinner checks below need
  // the window to be shown.
  Panel()->show();
  controller.imWifiRefresh_Click();
  EXPECT_EQ(controller.m_ProbeState(), Controller::kProbing);
  // The button stays off between the click and the first status report, so a stop cannot be asked
  // for before the probe has reported that it runs.
  EXPECT_FALSE(Panel()->imWifiRefresh->isEnabled());
  EXPECT_FALSE(Panel()->imSelect->isEnabled());
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 1);

  // Status 3 turns the spinner on and gives the button back, which from now on serves to stop the
  // probe.
  facade_->ReportStatus(3);
  Sync();
  EXPECT_TRUE(Panel()->cpiWifiRefresh->isVisible());
  EXPECT_TRUE(Panel()->cpiWifiRefresh->isAnimating());
  EXPECT_TRUE(Panel()->imWifiRefresh->isEnabled());

  controller.imWifiRefresh_Click();
  EXPECT_EQ(controller.m_ProbeState(), Controller::kProbeStopping);
  controller.imWifiRefresh_Click();  // stopping: nothing
  std::vector<std::string> calls = facade_->Calls();
  // Three clicks give one start and one stop: the third came while the probe was stopping and
  // reached the facade with neither.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartProbeLanDomain"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopProbeLanDomain"), 1);

  // The spinner-off report comes from the reporting thread.
  std::thread reporter([this] { facade_->ReportStatus(5); });
  reporter.join();
  // There is no Sync() here: the report has been sent once the thread is joined, and the wait
  // itself has to take it in on this thread.
  controller.Probe().WaitForProbeStop();
  EXPECT_EQ(controller.m_ProbeState(), Controller::kProbeIdle);
  EXPECT_FALSE(Panel()->cpiWifiRefresh->isVisible());
  EXPECT_TRUE(Panel()->imWifiRefresh->isEnabled());
  EXPECT_TRUE(Panel()->imSelect->isEnabled());
}

TEST_F(WifiPairingPanelControllerTest, ProbeThatNeverReportsItsEndIsGivenUpAtTheBound) {
  EXPECT_EQ(qvui::WifiPairingPanelOptions().probeStopBoundSeconds, 10);
  Controller& controller = Open([](qvui::WifiPairingPanelOptions& options) { options.probeStopBoundSeconds = 0.2; });
  // The handlers are called directly, so a disabled button does not stop the second call. The
  // first call starts the probe and the second asks it to stop; no status report ever follows.
  controller.imDeviceRefresh_Click();
  controller.imDeviceRefresh_Click();
  ASSERT_EQ(controller.m_ProbeState(), Controller::kProbeStopping);
  // A refresh of the device list puts the status at 4, where the refresh of the first list puts it
  // at 1.
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 4);
  controller.Probe().WaitForProbeStop();
  EXPECT_EQ(controller.m_ProbeState(), Controller::kProbeIdle);
}

TEST_F(WifiPairingPanelControllerTest, RefreshWithoutAProbeKeepsTheButton) {
  ScriptedReceiverFacade::Answers answers;
  answers.probeDomain = false;
  // Set before the click, so the facade already refuses the probe when the refresh asks for it.
  facade_->SetAnswers(answers);
  Controller& controller = Open();
  controller.imWifiRefresh_Click();
  EXPECT_EQ(controller.m_ProbeState(), Controller::kProbeIdle);
  // No status report will follow a probe that did not start, so a button turned off here would
  // have nothing to turn it on again.
  EXPECT_TRUE(Panel()->imWifiRefresh->isEnabled());
}

// --- Other buttons and the shell's calls -----------------------------------------

TEST_F(WifiPairingPanelControllerTest, TrashDeletesTheChosenSavedPairing) {
  if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES cipher on this machine";
  SavePairing(1, "Home", "HomeNet");
  SavePairing(2, "Office", "OfficeNet");
  Controller& controller = Open();
  controller.imTrash_Click();  // nothing chosen: nothing
  EXPECT_EQ(controller.m_SaveDeviceDic().size(), 2u);
  controller.SelectPairingData(QStringLiteral("Home"));
  EXPECT_EQ(controller.APAndDeviceName(), "Home");
  EXPECT_EQ(controller.deviceType(), TableViewEntity::kSavedPairing);
  controller.imTrash_Click();
  EXPECT_EQ(controller.m_SaveDeviceDic().size(), 1u);
  EXPECT_LT(RowOf("Home", TableViewEntity::kSavedPairing), 0);
  EXPECT_GE(RowOf("Office", TableViewEntity::kSavedPairing), 0);
  // Office was stored as record 2 and moves up to 1: the records are numbered without a gap after
  // a deletion.
  EXPECT_EQ(defaults_->stringForKey(QStringLiteral("PairingName1")), "Office");
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 1);
}

TEST_F(WifiPairingPanelControllerTest, SelectPairingDataIgnoresAnUnknownName) {
  Controller& controller = Open();
  // The type 2 serves as a mark. An unknown name has to leave it as it is and not reset it along
  // with the selection.
  controller.setDeviceType(2);
  controller.SelectPairingData(QStringLiteral("Nobody"));
  EXPECT_EQ(controller.deviceType(), 2);
  EXPECT_EQ(controller.Selection().SelectedDeviceAndAPRow(), -1);
  EXPECT_TRUE(controller.APAndDeviceName().isEmpty());
}

TEST_F(WifiPairingPanelControllerTest, CloseInStep1QuitsTheUtilityAndTheApplication) {
  Controller& controller = Open();
  controller.imClose_Click();
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(quits_, std::vector<int>{0});
}

TEST_F(WifiPairingPanelControllerTest, CloseInStep3ReturnsToStep1WithAFreshScan) {
  Controller& controller = Open();
  // The lines down to the password field put something into the state that closing has to clear: a
  // receiver, a changed flag and typed text.
  controller.imFindByIP_Click();
  controller.SetSceneState(Controller::kSceneState_Step3);
  Report({"Dev", "10.0.1.1"});
  controller.setWindowsChangedFlag(3);
  Panel()->imWifiPwd->setText(QStringLiteral("secret"));
  controller.imClose_Click();
  EXPECT_TRUE(quits_.empty());
  EXPECT_EQ(controller.currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 1);
  EXPECT_EQ(controller.WindowsChangedFlag(), 0);
  EXPECT_EQ(controller.deviceType(), 0);
  EXPECT_TRUE(controller.DiscoveredRecords().empty());
  EXPECT_TRUE(controller.DeviceRecords().empty());
  EXPECT_TRUE(Panel()->imWifiPwd->text().isEmpty());
  EXPECT_TRUE(controller.m_bStartScanBelongings());
  std::vector<std::string> calls = facade_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopScanBelongings"), 1);
  // One start belongs to opening the controller and one to the return to step 1; the single stop
  // lies between them.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartScanBelongings"), 2);
}

// An access-point list from another thread is taken on the main thread.
TEST_F(WifiPairingPanelControllerTest, AccessPointListFromAnotherThreadReachesMain) {
  Controller& controller = Open();
  std::thread utility([&controller] { controller.OnWifiScanDone({{"Cafe", "01:02:03:04:05:06"}}); });
  utility.join();
  // Polls for the row and not for a posted marker, so the test does not depend on how the list
  // reaches the main thread.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return RowOf("Cafe", TableViewEntity::kAccessPoint) >= 0; },
                               uitest::kWaitSeconds));
  // The access points are kept by name, with the hardware address as the value.
  EXPECT_EQ(controller.m_WifiDic().value("Cafe"), "01:02:03:04:05:06");
  // An empty list clears the access points and changes nothing else.
  controller.setWifiPairingFlowStatus(4);
  controller.OnWifiScanDone({});
  EXPECT_TRUE(controller.m_WifiDic().isEmpty());
  EXPECT_EQ(controller.WifiPairingFlowStatus(), 4);
}

// Setters raise only for a change, with [sender, old, new]; the pairing status
// drives the scene controller (1..7 only).
TEST_F(WifiPairingPanelControllerTest, EventsRaiseOnlyForChanges) {
  Controller& controller = Open();
  std::vector<QVariantList> raised;
  OVCEvent::Subscription recording = controller.WifiPairingFlowChanged().AddHandler(this, "test",
                                                 [&raised](const QVariant& a) { raised.push_back(a.toList()); });
  controller.setWifiPairingFlowStatus(3);
  controller.setWifiPairingFlowStatus(3);
  // Outside the range of the scenes: the status takes the value and raises the event, but the
  // scene controller stays at 3. Three calls thus give two events, 0 to 3 and 3 to 9.
  controller.setWifiPairingFlowStatus(9);
  recording.Reset();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].at(1).toInt(), 0);
  EXPECT_EQ(raised[0].at(2).toInt(), 3);
  EXPECT_EQ(raised[1].at(2).toInt(), 9);
  EXPECT_EQ(controller.SceneController()->CurrentState(), 3);
}

TEST_F(WifiPairingPanelControllerTest, WifiAnswerAndSignalFromTheUtility) {
  Controller& controller = Open();
  controller.setWifiConnectingState(true);
  controller.SetWifiSemaphore();
  EXPECT_TRUE(controller.WifiConnectingState());
  // A wait of 0 does not block, so it succeeds only if the signal is already there.
  EXPECT_TRUE(controller.m_WifiSemaphore().Wait(0));
}

TEST(WifiPairingMac, MACToStringIsTwelveLowerCaseDigits) {
  // The leading 0x00 has to come out as "00". Dropping zeros would give fewer than two digits for
  // a byte and make different addresses look alike.
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(qvui::WifiPairingPanelController::MACToString(mac), "001a2b3c4d5e");
}

}  // namespace
