// The control panels' attendee lists over a real server object whose logins run
// the fake playback controller: both lists rebuilt when conference control begins,
// the receiver's joiner changes (delivered from its thread), changes raised off the
// main thread while the main thread waits without turning its loop, indexes that
// follow removals, the dongle's client buttons, the presenter marks and a failed
// attendee start; the chosen attendee's preview, which ends with the admin role.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QItemSelectionModel>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/GuiThread.h"
#include "app/OVCJoiner.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/QVPlayerAppleTranslator.h"
#include "core/RunLoopWaitUntil.h"
#include "services/CommandManagerApple.h"
#include "services/QVCommandManager.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellParts.h"
#include "support/kit/KitTime.h"
#include "ui/AdminControlPanel.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/JoinerPreviewLink.h"
#include "ui/JoinerPreviewer.h"
#include "ui/ServerWindowsRig.h"

namespace {

using apptest::FakeControllerScript;

constexpr char kOwnerId[] = "Brisola_Host_me";
// The settings spell the own id in other letter case than the receiver's list:
// both panels still find the own entry.
constexpr char kSettingsId[] = "Brisola_Host_ME";
constexpr char kA[] = "Brisola_ClientA_one";
constexpr char kB[] = "Brisola_ClientB_two";
constexpr char kC[] = "Brisola_ClientC_three";
const std::string kOwnEntry = std::string(kSettingsId) + " (Admin)";

Map JoinerList(const std::vector<std::string>& ids) {
  Map map;
  for (size_t i = 0; i < ids.size(); ++i) map["j" + std::to_string(i)] = QVObj(ids[i]);
  return map;
}

Map One(const char* key, QVObj value) {
  Map map;
  map[key] = value;
  return map;
}

std::vector<std::string> Strings(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& item : list) out.push_back(item.toStdString());
  return out;
}

// A controller link that opens every exchange at once (or refuses with
// |openResult|) and records what the previewers ask of it, by joiner.
class ScriptedLink : public JoinerPreviewLink {
 public:
  struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
  };
  // |whileOpening|, when set, runs on the main thread while the open command waits
  // (its main loop turning); the answer comes after it.
  ScriptedLink(std::string joinerId, int32_t openResult, std::shared_ptr<Record> record,
               std::function<void()> whileOpening = nullptr)
      : m_JoinerID(std::move(joinerId)),
        m_OpenResult(openResult),
        m_Record(std::move(record)),
        m_WhileOpening(std::move(whileOpening)) {}

  bool Command(const QString&, const QVariantMap&, TwoObjectSelector returnSelector) override {
    Add("open");
    QVariantMap answer;
    answer.insert(QStringLiteral("ErrorCode"), m_OpenResult);
    answer.insert(QStringLiteral("MsgExchangeID"), 7);
    answer.insert(QStringLiteral("DataExchangeID"), 8);
    if (m_WhileOpening) {
      return GuiThread::Post([during = m_WhileOpening, answer, returnSelector] {
        during();
        QVariant out;
        returnSelector(answer, out);
      });
    }
    QVariant out;
    returnSelector(answer, out);
    return true;
  }
  bool IssueCommand2Peer(const QString&, const QVariantMap&, uint32_t, TwoObjectSelector) override {
    Add("request");
    return true;
  }
  uint32_t RegisterDataReceiver(DataHandlerApple::Selector) override { return 5; }
  void UnregisterDataReceiver(uint32_t) override { Add("unregister"); }
  bool LeaveExchanges(uint32_t, uint32_t) override {
    Add("leave");
    return true;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_Record->mutex);
    m_Record->calls.push_back(what + ":" + m_JoinerID);
  }
  const std::string m_JoinerID;
  const int32_t m_OpenResult;
  const std::shared_ptr<Record> m_Record;
  const std::function<void()> m_WhileOpening;
};

// Panels whose play and stop presses are recorded instead of run.
class RecordingBasic : public qvui::BasicPanelController {
 public:
  RecordingBasic(qvui::ControlPanelSeams seams, std::vector<std::string>* presses)
      : BasicPanelController(std::move(seams)), m_Presses(presses) {}
  void imPlay_Click() override { m_Presses->push_back("basic.play"); }
  void imStop_Click() override { m_Presses->push_back("basic.stop"); }

 private:
  std::vector<std::string>* const m_Presses;
};

class RecordingAdmin : public qvui::AdminControlPanelController {
 public:
  RecordingAdmin(qvui::ControlPanelSeams seams, std::vector<std::string>* presses)
      : AdminControlPanelController(std::move(seams)), m_Presses(presses) {}
  // The chosen attendee is the one the play button presents.
  void imPlay_Click() override {
    m_Presses->push_back("admin.play:" + GetJoinerName(static_cast<int64_t>(m_AdmPanel_UserIndex())).toStdString());
  }
  void imStop_Click() override { m_Presses->push_back("admin.stop"); }

 private:
  std::vector<std::string>* const m_Presses;
};

class AttendeeListTest : public uitest::ServerWindowsRig {
 protected:
  AttendeeListTest() : ServerWindowsRig(kOwnerId, kSettingsId) {}
  void ReleaseWindows() override {
    basic_.reset();
    admin_.reset();
  }

  // Both panels reach each other; marks fade at once and previewers open over
  // scripted links.
  qvui::ControlPanelSeams Seams() {
    qvui::ControlPanelSeams seams = PanelSeams();
    shell_.dongle = [this]() -> std::shared_ptr<KRDongleController> { return parts_.flow->m_Dongle; };
    // Not owned: the fixture's panel.
    shell_.adminPanel = [this] {
      return std::shared_ptr<::AdminControlPanelController>(std::shared_ptr<void>(), admin_.get());
    };
    shell_.basicPanel = [this] {
      return std::shared_ptr<::BasicPanelController>(std::shared_ptr<void>(), basic_.get());
    };
    seams.markFade = [this](QGraphicsOpacityEffect* effect, int ms) {
      fades_.push_back({effect->opacity(), ms});
      effect->setOpacity(1.0);
    };
    // Leaving conference control brings up the main panel through the shell.
    seams.adminWindows.server = server_;
    seams.adminWindows.setting = setting_;
    seams.adminWindows.shell = &shell_;
    seams.makePreviewer = [this](const QString& joinerId) -> std::unique_ptr<JoinerPreviewer> {
      const std::string id = joinerId.toStdString();
      const int32_t result = openResults_.count(id) != 0 ? openResults_[id] : 0;
      JoinerPreviewer::Options options;
      options.openWaitSeconds = qvtest::kLongWaitSeconds;
      options.tickMs = tickMs_;
      options.requestBoundMs = requestBoundMs_;
      std::function<void()> during;
      if (whileOpening_.count(id) != 0) during = std::exchange(whileOpening_[id], nullptr);
      return JoinerPreviewer::Create(joinerId, std::make_shared<ScriptedLink>(id, result, links_, during), options);
    };
    return seams;
  }
  void MakePanels() {
    basic_ = std::make_unique<RecordingBasic>(Seams(), &presses_);
    basic_->ControlFeature(mirror_);
    admin_ = std::make_unique<RecordingAdmin>(Seams(), &presses_);
    admin_->ControlFeature(mirror_);
  }

  // Logs in, makes both panels and takes the admin role with the receiver's list
  // |ids|: conference control begins and both lists are rebuilt.
  void TakeRole(const std::vector<std::string>& ids, FakeControllerScript script = FakeControllerScript()) {
    script.answersByName["GetJoinerList"] = JoinerList(ids);
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
    Login(script, 0x10000);
    if (HasFatalFailure()) return;
    MakePanels();
    ASSERT_GE(server_->EnableConferenceControl(QStringLiteral("admin-7"), QStringLiteral("pw-7")), 0);
    ASSERT_TRUE(server_->isAdm());
    ASSERT_EQ(server_->CurrentControlMode(), 1);
  }

  // Delivers a receiver command from a thread of its own, the main loop turning,
  // until |applied| holds on the main thread.
  void Deliver(const std::string& name, Map args, const std::function<bool()>& applied) {
    std::atomic<bool> done{false};
    QVCommandManager* manager = player_->GetCommandManager()->m_pManager();
    std::thread delivering([&] {
      Map returns;
      manager->HandleCommand(name, &args, &returns);
      done = true;
    });
    const bool finished = RunLoopWaitUntil(false, [&] { return done.load() && applied(); }, uitest::kWaitSeconds);
    delivering.join();
    EXPECT_TRUE(finished) << name;
  }
  void Add(const char* id) {
    const QString key = QLatin1String(id);
    Deliver("AddJoiner", One("JoinerID", QVObj(id)), [this, key] { return server_->Joiners().count(key) == 1; });
  }
  // The server raises its change on the main thread and the panels apply it
  // within that raise: once the server has dropped the joiner, both lists have.
  void Remove(const char* id) {
    const QString key = QLatin1String(id);
    Deliver("RemoveJoiner", One("JoinerID", QVObj(id)), [this, key] { return server_->Joiners().count(key) == 0; });
  }

  std::vector<std::string> BasicEntries() const { return Strings(basic_->AttendeeEntries()); }
  std::vector<std::string> AdminEntries() const {
    std::vector<std::string> out;
    for (int row = 0; row < admin_->AttendeeModel()->rowCount(); ++row) {
      out.push_back(admin_->GetJoinerName(row).toStdString());
    }
    return out;
  }
  std::vector<std::string> AdminShown() const {
    std::vector<std::string> out;
    QTableView* table = admin_->GetAttendedList();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      out.push_back(table->model()->index(row, 0).data().toString().toStdString());
    }
    return out;
  }
  int SelectedTableRow() const {
    const QModelIndexList rows = admin_->GetAttendedList()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  struct Fade {
    double startOpacity;
    int ms;
  };

  apptest::FakeShellParts parts_;
  std::vector<std::string> presses_;
  std::vector<Fade> fades_;
  std::map<std::string, int32_t> openResults_;
  std::map<std::string, std::function<void()>> whileOpening_;
  // The previewers' periodic requests (the product's unless a test sets them).
  int tickMs_ = JoinerPreviewer::Options().tickMs;
  int requestBoundMs_ = JoinerPreviewer::Options().requestBoundMs;
  std::shared_ptr<ScriptedLink::Record> links_ = std::make_shared<ScriptedLink::Record>();
  std::vector<std::string> LinkCalls() {
    std::lock_guard<std::mutex> lock(links_->mutex);
    return links_->calls;
  }
  size_t LinkCount(const std::string& call) {
    const std::vector<std::string> calls = LinkCalls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  std::unique_ptr<RecordingBasic> basic_;
  std::unique_ptr<RecordingAdmin> admin_;
};

TEST_F(AttendeeListTest, BothListsRebuiltInKeyOrderWithTheOwnRowSelected) {
  TakeRole({kOwnerId, kB, kA});
  const std::vector<std::string> expected = {kA, kB, kOwnEntry};
  EXPECT_EQ(BasicEntries(), expected);
  EXPECT_EQ(AdminEntries(), expected);
  EXPECT_EQ(AdminShown(), (std::vector<std::string>{"A_one", "B_two", "H_ME (Admin)"}));
  // Basic: the own item selected and named.
  EXPECT_EQ(basic_->Panel()->AttendeeList()->currentIndex(), 2);
  EXPECT_EQ(basic_->Panel()->lbPresenterName()->text().toStdString(), kOwnEntry);
  EXPECT_EQ(basic_->Panel()->lbPresenterName()->textFormat(), Qt::PlainText);
  // Admin: the own row selected and chosen, no preview for it.
  EXPECT_EQ(admin_->m_indexSelectedAttendee(), 2);
  EXPECT_EQ(SelectedTableRow(), 2);
  EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), 2u);
  EXPECT_EQ(admin_->m_AdmNameInAttendeeList().toStdString(), kOwnEntry);
  EXPECT_TRUE(admin_->IsAdminInAttendedList(2));
  EXPECT_FALSE(admin_->IsAdminInAttendedList(0));
  EXPECT_FALSE(admin_->IsAdminInAttendedList(3));
  EXPECT_EQ(admin_->GetJoinerName(3).toStdString(), "");
  EXPECT_EQ(admin_->GetAttendedList(), admin_->Panel()->AttendeeList());
  EXPECT_FALSE(admin_->Panel()->imRefresh()->isEnabled());
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "3 Joiners");
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->textFormat(), Qt::PlainText);
  // The own entry is this client: play presents it, not an attendee.
  EXPECT_EQ(admin_->GetJoinerIndex(QStringLiteral("Host")), 2);
  EXPECT_EQ(basic_->GetJoinerIndex(QStringLiteral("host")), 2);
}

TEST_F(AttendeeListTest, OneRowCountsInTheSingular) {
  TakeRole({kOwnerId});
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "1 Joiner");
  Add(kA);
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "2 Joiners");
}

TEST_F(AttendeeListTest, SkinTypeTrueShowsTheNumberAlone) {
  WritePacked("UI/Default/Positions.dat", "<AdminPanel_JoinerCount Visible=\"true\" Type=\"true\"/>");
  TakeRole({kOwnerId, kA, kB});
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "3");
}

TEST_F(AttendeeListTest, AddsAndRemovesKeepBothListsAligned) {
  TakeRole({kOwnerId, kA});
  Add(kC);
  Add(kB);
  EXPECT_EQ(BasicEntries(), (std::vector<std::string>{kA, kOwnEntry, kC, kB}));
  Remove(kA);
  Remove("Brisola_ClientD_unknown");
  // The own id from the receiver never removes the own entry.
  Remove(kOwnerId);
  const std::vector<std::string> expected = {kOwnEntry, kC, kB};
  EXPECT_EQ(BasicEntries(), expected);
  EXPECT_EQ(AdminEntries(), expected);
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "3 Joiners");
  // An index found in one list is the same attendee's row in the other.
  for (const char* role : {"ClientB", "ClientC", "Host", "ClientA"}) {
    EXPECT_EQ(basic_->GetJoinerIndex(QLatin1String(role)), admin_->GetJoinerIndex(QLatin1String(role))) << role;
  }
}

// Removing an entry clears an index that named it and moves later ones down.
struct RemovalCase {
  const char* label;
  int chosen;      // the admin panel's chosen row
  int presenting;  // the basic panel's last presenter
  const char* removed;
  int64_t chosenAfter;  // -1: none
  int presentingAfter;
  int ownAfter;
};

class AttendeeRemovalTest : public AttendeeListTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(AttendeeRemovalTest, IndexesFollowTheRemovedRow) {
  const RemovalCase& c = GetParam();
  // Rows: A, B, C, own.
  TakeRole({kA, kB, kC, kOwnerId});
  ASSERT_EQ(admin_->m_indexSelectedAttendee(), 3);
  ASSERT_TRUE(admin_->SelectAttendeeRow(c.chosen));
  ASSERT_EQ(admin_->m_AdmPanel_UserIndex(), static_cast<size_t>(c.chosen));
  const std::string chosenId = admin_->GetJoinerName(c.chosen).toStdString();
  basic_->setLastPresenterIdx(c.presenting);
  Remove(c.removed);
  if (c.chosenAfter < 0) {
    EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), qvui::ControlPanelCore::kNoRow);
  } else {
    ASSERT_EQ(admin_->m_AdmPanel_UserIndex(), static_cast<size_t>(c.chosenAfter));
    // Still the attendee chosen before, and still the selected row.
    EXPECT_EQ(admin_->GetJoinerName(c.chosenAfter).toStdString(), chosenId);
    EXPECT_EQ(SelectedTableRow(), c.chosenAfter);
  }
  EXPECT_EQ(basic_->LastPresenterIdx(), c.presentingAfter);
  EXPECT_EQ(admin_->m_indexSelectedAttendee(), c.ownAfter);
  EXPECT_EQ(BasicEntries(), AdminEntries());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttendeeRemovalTest,
    ::testing::Values(RemovalCase{"chosen_removed", 1, 2, kB, -1, 1, 2},
                      RemovalCase{"before_both", 2, 2, kA, 1, 1, 2},
                      RemovalCase{"after_both", 0, 1, kC, 0, 1, 2},
                      RemovalCase{"presenting_removed", 2, 0, kA, 1, -1, 2},
                      RemovalCase{"none_presenting", 1, -1, kA, 0, -1, 2},
                      RemovalCase{"unknown_id", 1, 1, "Brisola_ClientD_x", 1, 1, 3}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AttendeeListTest, PlayAfterARemovalPresentsTheChosenAttendee) {
  TakeRole({kA, kB, kC, kOwnerId});
  ASSERT_TRUE(admin_->SelectAttendeeRow(2));  // C
  Remove(kA);
  admin_->setCurrentFeatureState(5);
  const size_t before = controller_->IssuedCalls().size();
  admin_->PlayClick();
  const auto calls = controller_->IssuedCalls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().name, "KZ_CMD_Transfer");
  Map args = calls.back().args;
  EXPECT_EQ(args["NextName"].ToString(), kC);
}

TEST_F(AttendeeListTest, RoleOfARowIsBoundsChecked) {
  TakeRole({kA, kOwnerId});
  EXPECT_EQ(admin_->GetRoleEnumValueByIdx(0).toStdString(), "ClientA");
  EXPECT_EQ(admin_->GetRoleEnumValueByIdx(1).toStdString(), "Host");
  for (int64_t index : {int64_t{-1}, int64_t{2}, int64_t{1} << 40}) {
    EXPECT_EQ(admin_->GetRoleEnumValueByIdx(index).toStdString(), "None") << index;
  }
  EXPECT_EQ(admin_->GetRoleEnumValue().toStdString(), "Host");
  EXPECT_FALSE(admin_->SelectAttendeeRow(2));
  EXPECT_FALSE(admin_->SelectAttendeeRow(-1));
}

// Changes raised off the main thread are posted, never waited for: the main thread
// may be waiting for that very thread without turning its loop (as at exit).
TEST_F(AttendeeListTest, ChangesRaisedOffMainArePostedAndAppliedInOrder) {
  TakeRole({kOwnerId, kA, kB});
  const std::vector<std::string> before = BasicEntries();
  std::promise<void> returned;
  std::future<void> raised = returned.get_future();
  std::thread raiser([&] {
    auto change = [&](int kind, const char* id) {
      QVariantMap changes;
      changes.insert(QLatin1String(id), QVariant());
      server_->JoinersChanged().Raise(QVariantList{QVariant(), kind, changes});
    };
    change(0, kC);
    change(1, kA);
    change(0, "Brisola_ClientD_four");
    change(1, kC);
    returned.set_value();
  });
  const bool done = raised.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(done) << "a raise off the main thread waited for the main thread";
  if (!done) RunLoopWaitUntil(false, [&] { return raised.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, uitest::kWaitSeconds);
  raiser.join();
  // Nothing applied before the main loop turns.
  EXPECT_EQ(BasicEntries(), before);
  EXPECT_EQ(AdminEntries(), before);
  const std::vector<std::string> expected = {kB, kOwnEntry, "Brisola_ClientD_four"};
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return BasicEntries() == expected && AdminEntries() == expected; },
                               uitest::kWaitSeconds));
  EXPECT_EQ(BasicEntries(), expected);
  EXPECT_EQ(AdminEntries(), expected);
  EXPECT_EQ(admin_->Panel()->lbJoinerCount()->text().toStdString(), "3 Joiners");
}

TEST_F(AttendeeListTest, ChangePostedForAPanelGoneReachesNothing) {
  TakeRole({kOwnerId, kA});
  std::thread raiser([&] {
    QVariantMap changes;
    changes.insert(QLatin1String(kB), QVariant());
    server_->JoinersChanged().Raise(QVariantList{QVariant(), 0, changes});
  });
  raiser.join();
  basic_.reset();
  admin_.reset();
  // The posted change runs before the marker and finds no panel.
  bool marker = false;
  ASSERT_TRUE(GuiThread::Post([&marker] { marker = true; }));
  EXPECT_TRUE(RunLoopWaitUntil(false, [&marker] { return marker; }, uitest::kWaitSeconds));
}

// The dongle's client buttons.
struct FireCase {
  const char* label;
  int control;  // 0 normal, 1 conference as administrator, 2 conference as joiner
  const char* role;
  int lastPresenter;
  int adminState;
  bool stopUsable;
  std::vector<std::string> presses;
};

class FireClientTest : public AttendeeListTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(FireClientTest, PressesAndSelections) {
  const FireCase& c = GetParam();
  // Rows: A, B, own.
  if (c.control == 1) {
    TakeRole({kA, kB, kOwnerId});
  } else {
    TakeRole({kA, kB, kOwnerId});
    ASSERT_EQ(server_->DisableConferenceControl(), 0);
    ASSERT_EQ(server_->CurrentControlMode(), 0);
    if (c.control == 2) {
      Deliver("ChangeToConfCtrl", Map(), [this] { return server_->CurrentControlMode() == 1; });
      ASSERT_FALSE(server_->isAdm());
    }
  }
  basic_->setLastPresenterIdx(c.lastPresenter);
  admin_->setCurrentFeatureState(c.adminState);
  admin_->Panel()->imStop()->setVisible(true);
  admin_->Panel()->imStop()->setEnabled(c.stopUsable);
  presses_.clear();
  basic_->FireClient(QLatin1String(c.role));
  EXPECT_EQ(presses_, c.presses);
}

const std::string kPlayB = std::string("admin.play:") + kB;
const std::string kPlayOwn = "admin.play:" + kOwnEntry;

INSTANTIATE_TEST_SUITE_P(
    Table, FireClientTest,
    ::testing::Values(
        // The presenting client's button only stops it.
        FireCase{"adm_presenting_again", 1, "ClientA", 0, 2, true, {"admin.stop"}},
        FireCase{"adm_other_client", 1, "ClientB", 0, 2, true, {"admin.stop", kPlayB}},
        FireCase{"adm_stop_disabled", 1, "ClientB", 0, 2, false, {kPlayB}},
        FireCase{"adm_idle", 1, "ClientB", -1, 5, true, {kPlayB}},
        FireCase{"adm_host", 1, "Host", -1, 5, true, {kPlayOwn}},
        FireCase{"adm_unknown_client", 1, "ClientD", 0, 2, true, {}},
        FireCase{"adm_same_index_idle", 1, "ClientB", 1, 5, true, {}},
        FireCase{"joiner_host", 2, "host", -1, 5, true, {"basic.stop"}},
        FireCase{"joiner_client", 2, "ClientA", -1, 5, true, {}},
        FireCase{"normal_client", 0, "ClientA", -1, 2, true, {}},
        FireCase{"normal_host_running", 0, "Host", -1, 2, true, {"basic.stop"}},
        FireCase{"normal_host_idle", 0, "Host", -1, 5, true, {"basic.play"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AttendeeListTest, PlayPresenterOfTheLastPresenterOnlyForgetsIt) {
  TakeRole({kA, kB, kOwnerId});
  basic_->setLastPresenterIdx(1);
  basic_->PlayPresenter(1);
  EXPECT_EQ(basic_->LastPresenterIdx(), -1);
  EXPECT_TRUE(presses_.empty());
  // A row that is not there presses nothing.
  basic_->PlayPresenter(7);
  EXPECT_TRUE(presses_.empty());
}

TEST_F(AttendeeListTest, PresenterMarkFadesInOnItsRow) {
  TakeRole({kA, kOwnerId});
  QLabel* own = admin_->AttendeeMark(1);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->pixmap().isNull());
  admin_->ChangeAttendeeStatusInAttendeeList(nullptr, 2);
  EXPECT_EQ(admin_->AttendeeModel()->Status(1), 2);
  EXPECT_EQ(admin_->AttendeeModel()->Status(0), 5);
  ASSERT_EQ(fades_.size(), 1u);
  EXPECT_EQ(fades_[0].startOpacity, 0.0);
  EXPECT_EQ(fades_[0].ms, 800);
  EXPECT_FALSE(own->pixmap().isNull());
  EXPECT_TRUE(admin_->AttendeeMark(0)->pixmap().isNull());
  // The attendee's own row by its joiner.
  const std::shared_ptr<OVCJoiner> a = server_->Joiners().at(QLatin1String(kA));
  admin_->ChangeAttendeeStatusInAttendeeList(a.get(), 2);
  EXPECT_FALSE(admin_->AttendeeMark(0)->pixmap().isNull());
  admin_->ChangeAttendeeStatusInAttendeeList(nullptr, 5);
  EXPECT_TRUE(own->pixmap().isNull());
  EXPECT_EQ(fades_.size(), 3u);
  // A row added later starts with a cell of its own.
  Add(kB);
  ASSERT_NE(admin_->AttendeeMark(2), nullptr);
  EXPECT_TRUE(admin_->AttendeeMark(2)->pixmap().isNull());
  // An attendee not in the list: nothing.
  admin_->setAdmNameInAttendeeList(QStringLiteral("gone"));
  admin_->ChangeAttendeeStatusInAttendeeList(nullptr, 2);
  EXPECT_EQ(fades_.size(), 3u);
}

// A failed attendee start gives the status watch back to the server object.
TEST_F(AttendeeListTest, FailedAttendeeStartRestoresTheWatch) {
  FakeControllerScript script;
  script.answersByName["KZ_CMD_Transfer"] = One("ErrorCode", QVObj(int32_t(-3)));
  TakeRole({kA, kOwnerId}, script);
  const std::shared_ptr<OVCJoiner> a = server_->Joiners().at(QLatin1String(kA));
  const size_t serverHandlers = server_->FeatureStatusChanged().HandlerCount();
  const size_t joinerHandlers = a->FeatureStatusChanged().HandlerCount();
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  admin_->setCurrentFeatureState(5);
  const size_t before = controller_->IssuedCalls().size();
  admin_->PlayClick();
  const auto calls = controller_->IssuedCalls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().name, "KZ_CMD_Transfer");
  EXPECT_EQ(admin_->m_Presenter(), nullptr);
  EXPECT_EQ(server_->FeatureStatusChanged().HandlerCount(), serverHandlers);
  EXPECT_EQ(a->FeatureStatusChanged().HandlerCount(), joinerHandlers);
  EXPECT_EQ(alerts().Count(apptest::FakeShellAlerts::Shown::kModal), 1u);
}

// The Brisola mode: the dongle's lights follow the joiners and the presenter, and
// the admin panel keeps the basic panel's presenter index.
TEST_F(AttendeeListTest, BrisolaLightsAndPresenterIndex) {
  mode_ = QStringLiteral("Brisola");
  TakeRole({kA, kB, kOwnerId});
  auto lights = [this] {
    std::vector<std::string> out;
    for (const std::string& entry : parts_.log->Entries()) {
      if (entry.rfind("dongle.SetDongleLed:", 0) == 0) out.push_back(entry.substr(20));
    }
    return out;
  };
  parts_.log->Clear();
  Add(kC);
  Remove(kA);
  EXPECT_EQ(lights(), (std::vector<std::string>{"ClientC,0", "ClientA,0"}));
  // Rows: B, own, C. This client presents: its row; the ring lights.
  parts_.log->Clear();
  admin_->PresenterLeds(2);
  EXPECT_EQ(basic_->LastPresenterIdx(), 1);
  EXPECT_EQ(lights(), (std::vector<std::string>{"Ring,4"}));
  parts_.log->Clear();
  admin_->PresenterLeds(5);
  EXPECT_EQ(lights(), (std::vector<std::string>{"Host,1", "Host,2"}));
  EXPECT_EQ(basic_->LastPresenterIdx(), -1);
  // A presenter index past the rows reads as no role.
  basic_->setLastPresenterIdx(9);
  parts_.log->Clear();
  admin_->PresenterLeds(5);
  EXPECT_EQ(lights(), (std::vector<std::string>{"Host,1"}));
  EXPECT_EQ(basic_->LastPresenterIdx(), -1);
  // The basic panel's lights of the listed clients.
  parts_.log->Clear();
  basic_->RefreshLed();
  EXPECT_EQ(lights(), (std::vector<std::string>{"ClientC,0", "ClientB,0"}));
}

// The chosen attendee's preview.

TEST_F(AttendeeListTest, ChoosingAJoinerPreviewsItOnceAndTheOwnRowShowsNone) {
  TakeRole({kA, kB, kOwnerId});
  // The rebuild chose the own row: no preview.
  EXPECT_TRUE(LinkCalls().empty());
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->m_pCurrentPreviewer()->JoinerID().toStdString(), kA);
  EXPECT_TRUE(admin_->m_pCurrentPreviewer()->IsRunning());
  EXPECT_TRUE(admin_->Panel()->imRefresh()->isEnabled());
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 1u);
  // The same row again restarts nothing.
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 1u);
  // The own row: the preview stops, Refresh goes off; the previewer stays cached.
  JoinerPreviewer* a = admin_->m_pCurrentPreviewer();
  ASSERT_TRUE(admin_->SelectAttendeeRow(2));
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  EXPECT_FALSE(a->IsRunning());
  EXPECT_FALSE(admin_->Panel()->imRefresh()->isEnabled());
  EXPECT_EQ(admin_->PreviewerCount(), 1u);
  // Back to A: the cached previewer starts again, no second open.
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(admin_->m_pCurrentPreviewer(), a);
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 2u);
}

TEST_F(AttendeeListTest, LeavingJoinerWhosePreviewIsCurrentIsStoppedAndClearedFirst) {
  TakeRole({kA, kB, kOwnerId});
  ASSERT_TRUE(admin_->SelectAttendeeRow(1));  // B
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));  // A, current
  ASSERT_EQ(admin_->PreviewerCount(), 2u);
  Remove(kA);
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->PreviewerCount(), 1u);
  EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), qvui::ControlPanelCore::kNoRow);
  // The previewer gave its ticket and exchanges back.
  EXPECT_EQ(LinkCount(std::string("unregister:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("leave:") + kA), 1u);
  // Refresh and a later status change touch no previewer that is gone.
  admin_->imRefresh_Click();
  admin_->ChangeAttendeeStatusInAttendeeList(nullptr, 2);
  // A joiner that leaves while not current: its previewer goes too.
  Remove(kB);
  EXPECT_EQ(admin_->PreviewerCount(), 0u);
  EXPECT_EQ(LinkCount(std::string("leave:") + kB), 1u);
  EXPECT_EQ(AdminEntries(), (std::vector<std::string>{kOwnEntry}));
}

TEST_F(AttendeeListTest, PreviewerThatCannotOpenIsNotCachedAndIsRetried) {
  openResults_[kA] = -1;
  TakeRole({kA, kB, kOwnerId});
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  EXPECT_FALSE(admin_->Panel()->imRefresh()->isEnabled());
  EXPECT_EQ(admin_->PreviewerCount(), 0u);
  ASSERT_TRUE(admin_->SelectAttendeeRow(1));
  EXPECT_TRUE(admin_->Panel()->imRefresh()->isEnabled());
  openResults_[kA] = 0;
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 2u);
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->m_pCurrentPreviewer()->JoinerID().toStdString(), kA);
}

TEST_F(AttendeeListTest, RefreshAsksTheCurrentPreviewerInSchemeOne) {
  WritePacked("UI/Default/FeatureSet.dat", "<Functions AdminPreviewRefreshScheme=\"1\"/>");
  TakeRole({kA, kOwnerId});
  ASSERT_EQ(admin_->Switches().AdminPreviewRefreshScheme, 1);
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  const size_t before = LinkCount(std::string("request:") + kA);
  admin_->imRefresh_Click();
  EXPECT_EQ(LinkCount(std::string("request:") + kA), before + 1);
}

TEST_F(AttendeeListTest, PanelGoingEndsItsPreviews) {
  TakeRole({kA, kB, kOwnerId});
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  ASSERT_TRUE(admin_->SelectAttendeeRow(1));
  admin_.reset();
  EXPECT_EQ(LinkCount(std::string("leave:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("leave:") + kB), 1u);
}

// A new previewer's exchanges open with the main loop turning: what happens
// meanwhile wins.
TEST_F(AttendeeListTest, ChoiceMadeWhileExchangesOpenWins) {
  TakeRole({kA, kB, kOwnerId});
  whileOpening_[kA] = [this] { ASSERT_TRUE(admin_->SelectAttendeeRow(1)); };
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), 1u);
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->m_pCurrentPreviewer()->JoinerID().toStdString(), kB);
  EXPECT_TRUE(admin_->Panel()->imRefresh()->isEnabled());
  // A's previewer was made and cached but never started.
  EXPECT_EQ(admin_->PreviewerCount(), 2u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 0u);
  EXPECT_EQ(LinkCount(std::string("request:") + kB), 1u);
}

// A, B and A again chosen while A's first exchanges open: the later choice of A
// makes, caches and starts a previewer of its own, and the first one's end keeps
// it: the current previewer is the cached one, running, with Refresh on.
TEST_F(AttendeeListTest, TheSameJoinerChosenAgainWhileItsExchangesOpenKeepsTheCachedPreviewer) {
  TakeRole({kA, kB, kOwnerId});
  whileOpening_[kA] = [this] {
    ASSERT_TRUE(admin_->SelectAttendeeRow(1));
    ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  };
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 2u);
  EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), 0u);
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  ASSERT_EQ(admin_->m_pCurrentPreviewer(), admin_->GetDesktopPreviewer(QLatin1String(kA)))
      << "the current previewer is not the cached one";
  EXPECT_EQ(admin_->PreviewerCount(), 2u);
  JoinerPreviewer* current = admin_->m_pCurrentPreviewer();
  EXPECT_TRUE(current->IsRunning());
  EXPECT_EQ(current->JoinerID().toStdString(), kA);
  EXPECT_TRUE(admin_->Panel()->imRefresh()->isEnabled());
  // The first previewer, unused, gave its exchanges back; the cached one asked once.
  EXPECT_EQ(LinkCount(std::string("leave:") + kA), 1u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 1u);
  // The own row stops the cached previewer; A again starts it without an open.
  ASSERT_TRUE(admin_->SelectAttendeeRow(2));
  EXPECT_FALSE(current->IsRunning());
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_EQ(admin_->m_pCurrentPreviewer(), current);
  EXPECT_EQ(LinkCount(std::string("open:") + kA), 2u);
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 2u);
}

TEST_F(AttendeeListTest, JoinerLeavingWhileItsExchangesOpenGetsNoPreview) {
  TakeRole({kA, kB, kOwnerId});
  whileOpening_[kA] = [this] {
    QVariantMap changes;
    changes.insert(QLatin1String(kA), QVariant());
    server_->JoinersChanged().Raise(QVariantList{QVariant(), 1, changes});
  };
  ASSERT_TRUE(admin_->SelectAttendeeRow(0));
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  EXPECT_EQ(admin_->PreviewerCount(), 0u);
  EXPECT_EQ(admin_->m_AdmPanel_UserIndex(), qvui::ControlPanelCore::kNoRow);
  EXPECT_FALSE(admin_->Panel()->imRefresh()->isEnabled());
  EXPECT_EQ(LinkCount(std::string("request:") + kA), 0u);
  EXPECT_EQ(LinkCount(std::string("leave:") + kA), 1u);
  EXPECT_EQ(AdminEntries(), (std::vector<std::string>{kB, kOwnEntry}));
}

// Leaving the admin role ends the chosen attendee's preview at once, by each of
// its roads: the panel's close question and the menu's toggle (before the
// receiver has answered the leave), and the receiver ending conference control.
// After it the joiner is asked for no picture however many ticks pass, also when
// the choice's exchanges were still opening as the role was left; the previewer
// stays cached.
struct LeaveRoleCase {
  const char* label;
  enum Road { kCloseQuestion, kMenuToggle, kReceiver } road;
  bool whileOpening;
};

class LeaveRoleTest : public AttendeeListTest, public ::testing::WithParamInterface<LeaveRoleCase> {
 protected:
  void SetUp() override {
    AttendeeListTest::SetUp();
    // Every tick asks, whether or not the last picture came.
    tickMs_ = 20;
    requestBoundMs_ = 0;
  }

  void LeaveRole(LeaveRoleCase::Road road) {
    switch (road) {
      case LeaveRoleCase::kCloseQuestion:
        admin_->imClose_Click();
        break;
      case LeaveRoleCase::kMenuToggle:
        ASSERT_NE(admin_->Panel()->menuDisableConfCtrl(), nullptr);
        admin_->Panel()->menuDisableConfCtrl()->trigger();
        break;
      case LeaveRoleCase::kReceiver:
        Deliver("ChangeToNormal", Map(), [this] { return server_->CurrentControlMode() == 0; });
        break;
    }
  }

  // Turns the loop until a timer of many ticks' length has run: a previewer's
  // timer still running would have ticked before it.
  void LetTicksPass() {
    bool passed = false;
    QTimer::singleShot(10 * tickMs_, [&passed] { passed = true; });
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return passed; }, uitest::kWaitSeconds));
  }

  // The controller holds its answers from now on (the leave's question to the
  // receiver waits); |during| runs on the main thread, inside that wait, once the
  // question is held, and then the answers go (and later ones come at once).
  void HoldTheLeave(std::function<void()> during) {
    FakeControllerScript script;
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
    script.answerDelayMs = -1;
    // A script set after the login reports the end itself: the logout is prompt.
    script.reportEndToDelegate = true;
    controller_->SetScript(script);
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this, script, during = std::move(during)]() mutable {
      if (controller_->Held() == 0) return;
      poll_.stop();
      during();
      script.answerDelayMs = 0;
      controller_->SetScript(script);
      controller_->ReleaseAnswers();
    });
    poll_.start();
  }

  QTimer poll_;
};

TEST_P(LeaveRoleTest, NoPreviewRequestAfterTheAdminRoleIsLeft) {
  const LeaveRoleCase& c = GetParam();
  TakeRole({kA, kB, kOwnerId});
  const std::string requests = std::string("request:") + kA;
  if (c.whileOpening) {
    whileOpening_[kA] = [this, &c] { ASSERT_NO_FATAL_FAILURE(LeaveRole(c.road)); };
    ASSERT_TRUE(admin_->SelectAttendeeRow(0));
    ASSERT_EQ(LinkCount(std::string("open:") + kA), 1u);
    EXPECT_EQ(admin_->PreviewerCount(), 1u) << "the previewer is kept";
  } else {
    ASSERT_TRUE(admin_->SelectAttendeeRow(0));
    ASSERT_TRUE(admin_->HasCurrentPreviewer());
    // The preview runs: its ticks ask the joiner.
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return LinkCount(requests) >= 2; }, uitest::kWaitSeconds));
    bool heldChecked = false;
    if (c.road != LeaveRoleCase::kReceiver) {
      HoldTheLeave([&] {
        EXPECT_FALSE(admin_->HasCurrentPreviewer()) << "the preview runs on while the receiver is asked";
        const size_t before = LinkCount(requests);
        LetTicksPass();
        EXPECT_EQ(LinkCount(requests), before) << "the joiner is asked while the receiver is asked to end the role";
        heldChecked = true;
      });
    }
    ASSERT_NO_FATAL_FAILURE(LeaveRole(c.road));
    EXPECT_EQ(heldChecked, c.road != LeaveRoleCase::kReceiver);
  }
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_FALSE(admin_->HasCurrentPreviewer());
  JoinerPreviewer* previewer = admin_->GetDesktopPreviewer(QLatin1String(kA));
  ASSERT_NE(previewer, nullptr);
  EXPECT_FALSE(previewer->IsRunning());
  EXPECT_FALSE(previewer->TimerActive());
  const size_t asked = LinkCount(requests);
  if (c.whileOpening) {
    EXPECT_EQ(asked, 0u) << "the late open started a preview";
  }
  ASSERT_NO_FATAL_FAILURE(LetTicksPass());
  EXPECT_EQ(LinkCount(requests), asked) << "the joiner is still asked for pictures";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LeaveRoleTest,
    ::testing::Values(LeaveRoleCase{"close_question", LeaveRoleCase::kCloseQuestion, false},
                      LeaveRoleCase{"menu_toggle", LeaveRoleCase::kMenuToggle, false},
                      LeaveRoleCase{"receiver", LeaveRoleCase::kReceiver, false},
                      LeaveRoleCase{"close_question_while_opening", LeaveRoleCase::kCloseQuestion, true},
                      LeaveRoleCase{"menu_toggle_while_opening", LeaveRoleCase::kMenuToggle, true},
                      LeaveRoleCase{"receiver_while_opening", LeaveRoleCase::kReceiver, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
