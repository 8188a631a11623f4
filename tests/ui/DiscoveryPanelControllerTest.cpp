#include "ui/DiscoveryPanelController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/ui/ScreenProbe.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/SkinTestRig.h"
#include "ui/XcbTestApp.h"

namespace {

using apptest::FakeShellAlerts;
using apptest::ScriptedReceiverFacade;

struct Receiver {
  const char* name;
  const char* address;
  int32_t way = 1;
  const char* jid = "";
  uint32_t features = 1;
  uint32_t version = 2;
  uint8_t attr = 0;  // bit 0: no login code
};

std::unique_ptr<BelongingsRecordApple> MakeRecord(const Receiver& receiver, int32_t state = 1) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(QString::fromUtf8(receiver.name));
  record->setM_Address(QString::fromUtf8(receiver.address));
  record->setM_CommWay(receiver.way);
  record->setJid(QString::fromUtf8(receiver.jid));
  record->setM_SupportedFeatures(receiver.features);
  record->setM_Version(receiver.version);
  record->setM_Attr(receiver.attr);
  record->setM_DiscoveringState(state);
  return record;
}

class DiscoveryPanelControllerTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    facade_ = std::make_shared<ScriptedReceiverFacade>();
    setting_ = AppSetting::defaultSetting();
    setting_->setJoinerID(QStringLiteral("joiner-7"));
  }
  void TearDown() override {
    controller_.reset();
    SkinTestRig::TearDown();
  }

  // The feature-set file switches typed addresses on or off; the language files
  // give German texts for a few keys.
  void WriteResources(bool byAddress) {
    WritePacked("UI/Default/FeatureSet.dat",
                std::string("<Functions FindServerByIP=\"") + (byAddress ? "true" : "false") +
                    "\"/><DiscoveryForm MessageBox_kQVSError_Default_Warning=\"SYSTEM_BROKEN\" "
                    "BUTTON_CONNECT=\"CONNECT_NOW\"/>");
    WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
    WritePacked("Language/English.dat", "<DiscoveryForm SYSTEM_BROKEN=\"System error!\"/>");
    WritePacked("Language/German.dat",
                "<DiscoveryForm KQVSERRORMESSAGE_WARNING_TITLE=\"Verbindungsfehler\" "
                "KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING=\"Anmeldung fehlgeschlagen\" "
                "SYSTEM_BROKEN=\"Systemfehler!\" CONNECT_NOW=\"Verbinden\" "
                "SELECT_SERVER=\"Empf\xC3\xA4nger w\xC3\xA4hlen\" "
                "IP_ADRESS_FORMAT_WARNING=\"Bitte das Adressformat pr\xC3\xBC"
                "fen.\"/>");
  }

  qvui::DiscoveryPanelController& Open(bool byAddress = false) {
    WriteResources(byAddress);
    controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
    controller_->showWindow();
    return *controller_;
  }

  template <class Control>
  Control* Find(const char* name) {
    Control* control = controller_->Panel()->findChild<Control*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QComboBox* Box() { return Find<QComboBox>("selectServer"); }
  QLineEdit* Code() { return Find<QLineEdit>("m_LoginCode"); }
  QStringList Items() {
    QStringList items;
    for (int i = 0; i < Box()->count(); ++i) items << Box()->itemText(i);
    return items;
  }
  // The table model's rows as "name|address|feature".
  QStringList Rows() {
    QStringList rows;
    QStandardItemModel* model = controller_->myContentArray();
    for (int i = 0; i < model->rowCount(); ++i) {
      rows << model->item(i, 0)->text() + "|" + model->item(i, 1)->text() + "|" + model->item(i, 2)->text();
    }
    return rows;
  }

  // Reports from a thread of their own, as the tracers do, and waits until the GUI
  // thread has handled what they posted.
  void ReportOnWorker(const std::function<void()>& report) {
    std::thread worker(report);
    worker.join();
    Drain();
  }
  void Found(const std::vector<Receiver>& receivers) {
    ReportOnWorker([&] {
      for (const Receiver& receiver : receivers) facade_->ReportFound(MakeRecord(receiver).get());
    });
  }
  void Lost(const Receiver& receiver) {
    ReportOnWorker([&] { facade_->ReportLost(MakeRecord(receiver, 0).get()); });
  }
  // Everything posted to the GUI thread before now has run.
  void Drain() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(GuiThread::Post([done] { done->store(true); }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return done->load(); }, uitest::kWaitSeconds));
  }
  size_t CountCalls(const std::string& name) {
    size_t count = 0;
    for (const std::string& call : facade_->Calls()) count += call == name ? 1 : 0;
    return count;
  }
  std::vector<FakeShellAlerts::Shown> Modals() {
    std::vector<FakeShellAlerts::Shown> modals;
    for (const auto& shown : alerts().Alerts()) {
      if (shown.kind == FakeShellAlerts::Shown::kModal) modals.push_back(shown);
    }
    return modals;
  }
  void Connect() { Find<QAbstractButton>("btnLogin")->click(); }

  std::shared_ptr<ScriptedReceiverFacade> facade_;
  AppSetting* setting_ = nullptr;
  std::unique_ptr<qvui::DiscoveryPanelController> controller_;
};

// The layout and text passes on a fixture skin: image buttons take geometry only
// when visible, other controls whatever "Visible" says; text colour only with
// "TextColor_Red"; "Font" 15 and "FontSize" 14 by default; the connect and exit
// titles come from the text pass; the spinner sits on the refresh button.
TEST_F(DiscoveryPanelControllerTest, LayoutAndTextsFollowTheTables) {
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Width=\"360\" Height=\"210\"/>"
              "<Discovery_About Visible=\"false\" Left=\"1\" Top=\"2\"/>"
              "<Discovery_Min Visible=\"true\" Left=\"300\" Top=\"3\"/>"
              "<Discovery_Login Left=\"100\" Top=\"170\" Width=\"80\" Height=\"30\"/>"
              "<Discovery_lbIPFirstNumber Visible=\"false\" Left=\"40\" Top=\"140\"/>"
              "<Discovery_lbSelectServer TextColor_Red=\"10\" TextColor_Green=\"20\" TextColor_Blue=\"30\" Font=\"11\"/>"
              "<Discovery_lbLoginCode TextColor_Green=\"20\"/>"
              "<Discovery_Refresh Left=\"330\" Top=\"44\" Width=\"24\" Height=\"24\"/>");
  SetLanguageDefault("de");
  Open();
  QWidget* window = controller_->Panel();
  EXPECT_EQ(window->size(), QSize(360, 210));
  EXPECT_TRUE(Find<QWidget>("imAbout")->isHidden());
  EXPECT_EQ(Find<QWidget>("imAbout")->geometry(), QRect(255, 0, 19, 15)) << "hidden: no geometry";
  EXPECT_EQ(Find<QWidget>("imMin")->geometry(), QRect(300, 3, 19, 15));
  EXPECT_EQ(Find<QWidget>("btnLogin")->geometry(), QRect(100, 170, 80, 30));
  EXPECT_TRUE(Find<QWidget>("lbIPFirstNumber")->isHidden());
  EXPECT_EQ(Find<QWidget>("lbIPFirstNumber")->geometry(), QRect(40, 140, 44, 23)) << "placed though hidden";
  EXPECT_EQ(Find<QWidget>("m_cpiRefresh")->geometry(), QRect(330, 44, 24, 24));
  EXPECT_FALSE(Find<QWidget>("m_btnRefresh")->isHidden());
  EXPECT_TRUE(Find<QWidget>("m_cpiRefresh")->isHidden());

  auto* select = Find<QLabel>("lbSelectServer");
  EXPECT_EQ(select->palette().color(QPalette::WindowText), QColor(10, 20, 30, 255));
  EXPECT_EQ(select->font().pixelSize(), 11);
  auto* code = Find<QLabel>("lbLoginCode");
  EXPECT_EQ(code->palette().color(QPalette::WindowText), QColor(240, 240, 240, 255)) << "no red: no colour";
  EXPECT_EQ(code->font().pixelSize(), 15);
  EXPECT_EQ(Find<QLabel>("lbProductName")->font().pixelSize(), 14);
  EXPECT_EQ(Code()->echoMode(), QLineEdit::Password);

  // Texts: German where the file has them (the title through another key), else
  // the English defaults; labels as plain text.
  EXPECT_EQ(select->text(), QString::fromUtf8("Empf\xC3\xA4nger w\xC3\xA4hlen"));
  EXPECT_EQ(select->textFormat(), Qt::PlainText);
  EXPECT_EQ(Find<QLabel>("lbProductName")->text(), "Orvacast");
  EXPECT_EQ(Find<QLabel>("lbcbxEnable")->text(), "Find Device by IP manually");
  EXPECT_EQ(Find<QLabel>("lbServerByIP")->text(), "Connect by IP Address:");
  EXPECT_EQ(Find<QAbstractButton>("btnLogin")->text(), "Verbinden");
  EXPECT_EQ(Find<QAbstractButton>("Exit")->text(), "Exit");
  EXPECT_EQ(Find<QLabel>("lbIPFirstDot")->text(), ".");
  EXPECT_EQ(Find<QLabel>("lbVersionNum")->text(), QCoreApplication::applicationVersion());
}

// The image buttons without a title take their tool tips from the language
// file, the English defaults where it lacks them; the logo names the product.
TEST_F(DiscoveryPanelControllerTest, ImageButtonsTakeTheirToolTips) {
  SetLanguageDefault("de");
  WriteResources(false);
  WritePacked("Language/German.dat",
              "<DiscoveryForm TIP_ABOUT=\"Info\" TIP_CLOSE=\"Beenden\" QV_PRODUCT_NAME=\"QV presenter\"/>");
  controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
  controller_->showWindow();
  EXPECT_EQ(Find<QWidget>("imAbout")->toolTip(), "Info");
  EXPECT_EQ(Find<QWidget>("imClose")->toolTip(), "Beenden");
  EXPECT_EQ(Find<QWidget>("imMin")->toolTip(), "Minimize");
  EXPECT_EQ(Find<QWidget>("m_btnRefresh")->toolTip(), "Refresh");
  EXPECT_EQ(Find<QWidget>("imCompanyLogo")->toolTip(), "QV presenter");
  // Every other image button carries a title (the check box is no image button).
  for (QAbstractButton* button : controller_->Panel()->findChildren<QAbstractButton*>()) {
    if (dynamic_cast<CustomShapeButton*>(button) != nullptr && button->objectName() != "btnLogin" &&
        button->objectName() != "Exit") {
      EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
    }
  }
}

// Reports from another thread list each receiver once (by address for the LAN,
// by jid for the other domain), with its feature and its version mark, in the
// list, the combo box and the table model alike.
TEST_F(DiscoveryPanelControllerTest, RecordsAreListedOnceWithFeatureAndVersionMark) {
  struct Case {
    Receiver receiver;
    bool listed;
    const char* item;
    const char* feature;
    uint32_t wanted;
  };
  const std::vector<Case> cases = {
      {{"Room A", "10.0.0.1", 1, "", 1, 2, 0}, true, "Room A", "Desktop", 1},
      {{"Room A again", "10.0.0.1", 1, "", 2, 2, 0}, false, "", "", 0},  // same address
      {{"Cam room", "10.0.0.2", 1, "", 2, 2, 0}, true, "Cam room", "Cam", 2},
      {{"Both", "10.0.0.3", 1, "", 3, 2, 0}, true, "Both", "Desktop", 1},
      {{"Nothing", "10.0.0.4", 1, "", 0, 2, 0}, true, "Nothing", "Desktop", 1},
      {{"Old", "10.0.0.5", 1, "", 1, 1, 0}, true, "Old *", "Desktop", 1},
      {{"Room *", "10.0.0.6", 1, "", 1, 2, 0}, true, "Room *", "Desktop", 1},
      {{"Far", "10.9.0.1", 2, "far@relay", 1, 2, 0}, true, "Far", "Desktop", 1},
      {{"Far again", "10.9.0.2", 2, "far@relay", 1, 2, 0}, false, "", "", 0},  // same jid
      {{"Near", "10.0.0.1", 2, "near@relay", 1, 2, 0}, true, "Near", "Desktop", 1},  // other way
  };
  Open();
  std::vector<Receiver> receivers;
  for (const Case& c : cases) receivers.push_back(c.receiver);
  Found(receivers);

  QStringList items;
  QStringList rows;
  std::vector<uint32_t> wanted;
  for (const Case& c : cases) {
    if (!c.listed) continue;
    items << c.item;
    rows << QString("%1|%2|%3").arg(c.receiver.name, c.receiver.address, c.feature);
    wanted.push_back(c.wanted);
  }
  EXPECT_EQ(Items(), items);
  EXPECT_EQ(Rows(), rows);
  ASSERT_EQ(controller_->DiscoveredRecords().size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(controller_->DiscoveredRecords()[i]->m_WantedFeature(), wanted[i]) << i;
  }
  EXPECT_EQ(Box()->currentIndex(), 0);
}

// The login of a listed receiver: the version refusal goes by the version (a
// name ending in " *" logs in), the code rule by bit 0 of the attributes, the
// owner id is this client's joiner id.
TEST_F(DiscoveryPanelControllerTest, ListedLoginFollowsVersionAndCodeRule) {
  struct Case {
    const char* what;
    Receiver receiver;
    bool loginCalled;
    bool codeEnabled;
    const char* password;  // sent with the login
    const char* alert;     // modal alert's message text, or empty
  };
  const std::vector<Case> cases = {
      {"needs a code", {"Room A", "10.0.0.1", 1, "", 1, 2, 0}, true, true, "2468", ""},
      {"needs none", {"Open", "10.0.0.2", 1, "", 1, 2, 1}, true, false, "", ""},
      {"named with an asterisk", {"Room *", "10.0.0.3", 1, "", 1, 2, 0}, true, true, "2468", ""},
      {"of version 1", {"Old", "10.0.0.4", 1, "", 1, 1, 0}, false, true, "", "Version Incompatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    facade_ = std::make_shared<ScriptedReceiverFacade>();
    const size_t alertsBefore = Modals().size();
    Open();
    Code()->setText("2468");
    Found({c.receiver});
    ASSERT_EQ(Box()->currentIndex(), 0);
    EXPECT_EQ(Code()->isEnabled(), c.codeEnabled);
    EXPECT_EQ(Code()->text().isEmpty(), !c.codeEnabled) << "a record without code empties the field";
    Connect();
    const auto logins = facade_->Logins();
    ASSERT_EQ(logins.size(), c.loginCalled ? 1u : 0u);
    if (c.loginCalled) {
      EXPECT_EQ(logins[0].name, c.receiver.name);
      EXPECT_EQ(logins[0].password, c.password);
      EXPECT_EQ(logins[0].ownerId, "joiner-7");
    }
    const auto modals = Modals();
    if (c.alert[0] != '\0') {
      ASSERT_EQ(modals.size(), alertsBefore + 1);
      EXPECT_EQ(modals.back().alert.messageText, c.alert);
      EXPECT_EQ(modals.back().alert.informativeText,
                "New version of firmware is avalible. Please update to the newest version or "
                "connect to another server.");
    } else {
      EXPECT_EQ(modals.size(), alertsBefore) << "login 0 shows nothing";
    }
    controller_.reset();
  }
}

// A receiver that appears after the user chose another keeps the choice (and the
// code typed for it); nothing chosen and nothing listed: Connect does nothing.
TEST_F(DiscoveryPanelControllerTest, NewReceiverKeepsTheUsersSelection) {
  Open();
  Connect();
  EXPECT_TRUE(facade_->Logins().empty());
  EXPECT_TRUE(Code()->isEnabled()) << "nothing chosen: the field stays open for the code to come";

  Found({{"A", "10.0.0.1"}, {"B", "10.0.0.2"}});
  Box()->setCurrentIndex(1);
  Code()->setText("1357");
  Found({{"C", "10.0.0.3"}});
  EXPECT_EQ(Box()->currentIndex(), 1);
  EXPECT_EQ(Code()->text(), "1357");
  Connect();
  ASSERT_EQ(facade_->Logins().size(), 1u);
  EXPECT_EQ(facade_->Logins()[0].name, "B");
  EXPECT_EQ(facade_->Logins()[0].password, "1357");
}

// The shell empties the list while the login runs (its connect-status handlers
// do, on a failed connect): the login's record is its own.
TEST_F(DiscoveryPanelControllerTest, ListEmptiedDuringTheLoginLeavesItsRecord) {
  Open();
  Found({{"A", "10.0.0.1"}, {"B", "10.0.0.2"}});
  Box()->setCurrentIndex(1);
  Code()->setText("77");
  ScriptedReceiverFacade::Answers answers;
  answers.login = 2;
  answers.duringLogin = [this] { controller_->ReSetDiscoveredRecords(); };
  facade_->SetAnswers(answers);
  Connect();
  ASSERT_EQ(facade_->Logins().size(), 1u);
  EXPECT_EQ(facade_->Logins()[0].name, "B");
  EXPECT_EQ(facade_->Logins()[0].password, "77");
  EXPECT_TRUE(controller_->DiscoveredRecords().empty());
  ASSERT_FALSE(Modals().empty());
  EXPECT_EQ(Modals().back().alert.informativeText, "WiFi signal is unstable, Try moving closer please.");
}

// A removal report takes the receiver out of the list, the combo box and the
// model at one index; the choice of another receiver stays on it; the chosen one
// going leaves nothing chosen and no code. A typed-way report removes nothing.
TEST_F(DiscoveryPanelControllerTest, RemovalTakesOneIndexOutOfAllThree) {
  Open();
  Found({{"A", "10.0.0.1"}, {"B", "10.0.0.2"}, {"C", "10.0.0.3"}, {"J", "10.0.0.9", 2, "j@relay"}});
  Box()->setCurrentIndex(2);
  Code()->setText("99");

  Lost({"B (renamed)", "10.0.0.2"});
  EXPECT_EQ(Items(), QStringList({"A", "C", "J"}));
  EXPECT_EQ(Rows(), QStringList({"A|10.0.0.1|Desktop", "C|10.0.0.3|Desktop", "J|10.0.0.9|Desktop"}));
  ASSERT_EQ(controller_->DiscoveredRecords().size(), 3u);
  EXPECT_EQ(controller_->DiscoveredRecords()[1]->m_Name(), "C");
  EXPECT_EQ(Box()->currentText(), "C");
  EXPECT_EQ(Code()->text(), "99");

  Lost({"J", "10.0.0.1", 2, "j@relay"});  // by jid, not by address
  Lost({"A", "10.0.0.1", 0});             // typed way: ignored
  Lost({"X", "10.0.0.77"});               // unknown
  EXPECT_EQ(Items(), QStringList({"A", "C"}));
  EXPECT_EQ(Rows(), QStringList({"A|10.0.0.1|Desktop", "C|10.0.0.3|Desktop"}));

  Lost({"C", "10.0.0.3"});
  EXPECT_EQ(Items(), QStringList({"A"}));
  EXPECT_EQ(Box()->currentIndex(), -1);
  EXPECT_TRUE(Code()->text().isEmpty());
  Connect();
  EXPECT_TRUE(facade_->Logins().empty()) << "the code never goes to a neighbour";

  Found({{"D", "10.0.0.4"}});
  EXPECT_EQ(Box()->currentIndex(), 0) << "nothing chosen: the first is selected";
}

// The reset empties the list, the combo box, the code and the model; the code
// field then stays open while the list refills, and the code typed meanwhile is
// kept for the receiver chosen after it. Connect without a code for a receiver
// that needs one sends nothing and puts the focus in the field.
TEST_F(DiscoveryPanelControllerTest, ResetEmptiesEverythingIncludingTheModel) {
  Open();
  Found({{"A", "10.0.0.1"}, {"B", "10.0.0.2"}});
  Code()->setText("12");
  controller_->ReSetDiscoveredRecords();
  EXPECT_TRUE(Items().isEmpty());
  EXPECT_TRUE(Rows().isEmpty());
  EXPECT_TRUE(controller_->DiscoveredRecords().empty());
  EXPECT_TRUE(Code()->text().isEmpty());
  EXPECT_EQ(Box()->currentIndex(), -1);
  EXPECT_TRUE(Code()->isEnabled());
  Code()->setText("5150");
  Found({{"A", "10.0.0.1"}});
  EXPECT_EQ(Items(), QStringList({"A"}));
  EXPECT_EQ(Rows(), QStringList({"A|10.0.0.1|Desktop"}));
  EXPECT_EQ(Box()->currentIndex(), 0);
  EXPECT_TRUE(Code()->isEnabled());
  EXPECT_EQ(Code()->text(), "5150");

  Code()->clear();
  controller_->Panel()->setFocus();
  Connect();
  EXPECT_TRUE(facade_->Logins().empty()) << "a login went with no code";
  EXPECT_EQ(controller_->Panel()->focusWidget(), Code());
  Code()->setText("5150");
  Connect();
  ASSERT_EQ(facade_->Logins().size(), 1u);
  EXPECT_EQ(facade_->Logins()[0].password, "5150");
}

// Typed addresses: four octets that match the format are probed at the login port
// and logged in as a typed record; a bad format or a silent receiver alerts with
// the language's text; an empty octet does nothing; without the switch the listed
// receiver is used.
TEST_F(DiscoveryPanelControllerTest, TypedAddresses) {
  struct Case {
    const char* what;
    bool byAddress;
    QStringList octets;
    bool probeAnswers;
    const char* login;  // the name logged in to, or empty
    const char* alert;  // informative text of the alert, or empty
  };
  const std::vector<Case> cases = {
      {"leading zeros", true, {"010", "001", "001", "001"}, true, "Probed", ""},
      {"octet of 256", true, {"256", "1", "1", "1"}, true, "", "Please check IP format."},
      {"negative", true, {"-1", "1", "1", "1"}, true, "", "Please check IP format."},
      {"four digits", true, {"1000", "1", "1", "1"}, true, "", "Please check IP format."},
      {"empty octet", true, {"10", "", "1", "1"}, true, "", ""},
      {"silent receiver", true, {"10", "0", "0", "8"}, false, "", "Device not found."},
      {"switch off", false, {"10", "0", "0", "8"}, true, "Listed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    facade_ = std::make_shared<ScriptedReceiverFacade>();
    ScriptedReceiverFacade::Answers answers;
    answers.probe = c.probeAnswers;
    answers.probedName = "Probed";
    answers.probedVersion = 1;  // the login itself judges the version
    answers.loginPort = 7777;
    answers.domainHandle = this;
    facade_->SetAnswers(answers);
    const size_t alertsBefore = Modals().size();
    Open(c.byAddress);
    EXPECT_EQ(controller_->isAllowConnectedByIP(), c.byAddress);
    Found({{"Listed", "10.0.0.1"}});
    auto* box = Find<QCheckBox>("enableIPButton");
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(Box()->isEnabled());
    EXPECT_TRUE(Code()->isEnabled());
    const char* names[] = {"lbIPFirstNumber", "lbIPSecondNumber", "lbIPThirdNumber", "lbIPFourthNumber"};
    for (int i = 0; i < 4; ++i) {
      QLineEdit* octet = Find<QLineEdit>(names[i]);
      EXPECT_TRUE(octet->isEnabled());
      octet->setText(c.octets[i]);
    }
    Code()->setText("4321");
    Connect();
    // The probe answers on the GUI thread after the click: meanwhile Connect is
    // disabled and the busy indicator shows.
    const bool probes = c.byAddress && c.alert != std::string("Please check IP format.") &&
                        c.octets.indexOf("") < 0;
    auto* busy = Find<BusyIndicator>("BusyIndicator");
    EXPECT_EQ(controller_->Probing(), probes);
    EXPECT_EQ(Find<QAbstractButton>("btnLogin")->isEnabled(), !probes);
    EXPECT_EQ(busy->isHidden(), !probes);
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !controller_->Probing(); }, uitest::kWaitSeconds));
    EXPECT_TRUE(Find<QAbstractButton>("btnLogin")->isEnabled());
    EXPECT_TRUE(busy->isHidden());

    const auto logins = facade_->Logins();
    if (c.login[0] != '\0') {
      ASSERT_EQ(logins.size(), 1u);
      EXPECT_EQ(logins[0].name, c.login);
      EXPECT_EQ(logins[0].password, "4321");
      EXPECT_EQ(logins[0].ownerId, "joiner-7");
      if (c.byAddress) {
        EXPECT_EQ(logins[0].address, "010.001.001.001");
        EXPECT_EQ(logins[0].port, 7777);
        EXPECT_EQ(logins[0].commWay, 0);
      }
    } else {
      EXPECT_TRUE(logins.empty());
    }
    const auto modals = Modals();
    if (c.alert[0] != '\0') {
      ASSERT_EQ(modals.size(), alertsBefore + 1);
      EXPECT_TRUE(modals.back().alert.messageText.isEmpty());
      EXPECT_EQ(modals.back().alert.informativeText, c.alert);
    } else {
      EXPECT_EQ(modals.size(), alertsBefore);
    }
    EXPECT_EQ(CountCalls("ProbeBelonging:") == 1, probes);

    box->click();  // back to the list
    EXPECT_TRUE(Box()->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("lbIPFirstNumber")->isEnabled());
    EXPECT_TRUE(Code()->isEnabled()) << "the listed receiver needs a code";
    controller_.reset();
  }
}

// The login's result code shows the login error alert with the window's texts,
// English or German (a key mapped to another language key; missing German keys
// keep the English defaults); 0 shows nothing, 12 its fixed texts.
TEST_F(DiscoveryPanelControllerTest, LoginCodesAlertInEnglishAndGerman) {
  struct Expected {
    int32_t code;
    const char* english;
    const char* german;
  };
  const std::vector<Expected> table = {
      {1, "FeatureNotSupport", "FeatureNotSupport"},
      {2, "WiFi signal is unstable, Try moving closer please.",
       "WiFi signal is unstable, Try moving closer please."},
      {3, "Limitation of login persons.", "Limitation of login persons."},
      {4, "Login Fail! Please check login code again.", "Anmeldung fehlgeschlagen"},
      {5, "Command_HandlerNotFound", "Command_HandlerNotFound"},
      {6, "Command_ParseError", "Command_ParseError"},
      {7, "Other error.", "Other error."},
      {8, "Unable to login! Over max clients.", "Unable to login! Over max clients."},
      {9, "System error!", "Systemfehler!"},
      {10, "System error!", "Systemfehler!"},
      {11, "Unable to login! Joiner ID exist.", "Unable to login! Joiner ID exist."},
      {13, "System error!", "Systemfehler!"},
      {-1, "System error!", "Systemfehler!"},
  };
  for (const bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    SetLanguageDefault(german ? "de" : "en");
    Open();
    Found({{"Room", "10.0.0.1", 1, "", 1, 2, 0}});
    Code()->setText("2468");
    for (const int32_t code : {0, 12}) {
      ScriptedReceiverFacade::Answers answers;
      answers.login = code;
      facade_->SetAnswers(answers);
      const size_t before = Modals().size();
      Connect();
      if (code == 0) {
        EXPECT_EQ(Modals().size(), before);
      } else {
        ASSERT_EQ(Modals().size(), before + 1);
        EXPECT_EQ(Modals().back().alert.messageText, "Version Incompatible");
      }
    }
    for (const Expected& e : table) {
      ScriptedReceiverFacade::Answers answers;
      answers.login = e.code;
      facade_->SetAnswers(answers);
      Connect();
      const auto modals = Modals();
      ASSERT_FALSE(modals.empty());
      const ShellAlerts::Alert alert = modals.back().alert;
      EXPECT_EQ(alert.messageText, german ? "Verbindungsfehler" : "Connection Error") << e.code;
      EXPECT_EQ(alert.informativeText, QString::fromUtf8(german ? e.german : e.english)) << e.code;
      EXPECT_TRUE(alert.buttons.isEmpty()) << "one default button";
    }
    controller_.reset();
  }
}

// A receiver that needs no code and still refuses the login is said to have
// refused it, in the window's language; asked to check a code the user could not
// type, the user could do nothing.
TEST_F(DiscoveryPanelControllerTest, RefusedLoginWithoutACodeSaysTheReceiverRefused) {
  WriteResources(false);
  WritePacked("Language/German.dat",
              "<DiscoveryForm KQVSERRORMESSAGE_WARNING_TITLE=\"Verbindungsfehler\" "
              "KQVSERRORMESSAGE_LOGIN_REFUSED_WARNING=\"Abgelehnt\"/>");
  for (const bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    SetLanguageDefault(german ? "de" : "en");
    controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
    controller_->showWindow();
    Found({{"Open", "10.0.0.1", 1, "", 1, 2, 1}});
    ASSERT_FALSE(Code()->isEnabled());
    ScriptedReceiverFacade::Answers answers;
    answers.login = 4;
    facade_->SetAnswers(answers);
    const size_t before = Modals().size();
    Connect();
    ASSERT_EQ(Modals().size(), before + 1);
    EXPECT_EQ(Modals().back().alert.messageText, german ? "Verbindungsfehler" : "Connection Error");
    EXPECT_EQ(Modals().back().alert.informativeText, german ? "Abgelehnt" : "The receiver refused the login.");
    controller_.reset();
  }
}

// A listed receiver that restarts with another login rule: the code field and the
// login follow its newest advert, both ways.
TEST_F(DiscoveryPanelControllerTest, TheCodeRuleFollowsTheNewestAdvert) {
  Open();
  Found({{"Open", "10.0.0.1", 1, "", 1, 2, 1}});
  ASSERT_EQ(Box()->currentIndex(), 0);
  EXPECT_FALSE(Code()->isEnabled());
  Found({{"Open", "10.0.0.1", 1, "", 1, 2, 0}});
  EXPECT_EQ(Items(), QStringList({"Open"})) << "listed once";
  EXPECT_TRUE(Code()->isEnabled());
  Code()->setText("2468");
  Connect();
  ASSERT_EQ(facade_->Logins().size(), 1u);
  EXPECT_EQ(facade_->Logins()[0].password, "2468");

  Found({{"Open", "10.0.0.1", 1, "", 1, 2, 1}});
  EXPECT_FALSE(Code()->isEnabled());
  EXPECT_TRUE(Code()->text().isEmpty());
  Connect();
  ASSERT_EQ(facade_->Logins().size(), 2u);
  EXPECT_EQ(facade_->Logins()[1].password, "");
}

// The refresh button starts the sweep; the sweep's reports (from another thread)
// turn the spinner on at 3 and off at 5; a click during the sweep stops it; a
// sweep that cannot start changes nothing.
TEST_F(DiscoveryPanelControllerTest, RefreshFollowsSweepStatuses) {
  Open();
  auto* refresh = Find<QAbstractButton>("m_btnRefresh");
  auto* spinner = Find<BusyIndicator>("m_cpiRefresh");
  EXPECT_TRUE(spinner->isHidden());
  EXPECT_EQ(spinner->geometry(), refresh->geometry());

  ScriptedReceiverFacade::Answers refused;
  refused.probeDomain = false;
  facade_->SetAnswers(refused);
  refresh->click();
  EXPECT_FALSE(controller_->m_bDomainProbing());
  EXPECT_TRUE(refresh->isEnabled());

  facade_->SetAnswers(ScriptedReceiverFacade::Answers());
  refresh->click();
  EXPECT_TRUE(controller_->m_bDomainProbing());
  EXPECT_FALSE(refresh->isEnabled());

  ReportOnWorker([&] { facade_->ReportStatus(3); });
  EXPECT_FALSE(spinner->isHidden());
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_TRUE(refresh->isEnabled()) << "a second click stops the sweep";

  refresh->click();
  EXPECT_EQ(CountCalls("StopProbeLanDomain"), 1u);
  EXPECT_FALSE(controller_->m_bDomainProbing());

  ReportOnWorker([&] { facade_->ReportStatus(5); });
  EXPECT_TRUE(spinner->isHidden());
  EXPECT_FALSE(spinner->isAnimating());
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_FALSE(controller_->m_bDomainProbing());
}

// The broadcast scan runs exactly while the window is shown.
TEST_F(DiscoveryPanelControllerTest, ScanFollowsShowAndHide) {
  WriteResources(false);
  controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
  ASSERT_NE(controller_->PanelWindow(), nullptr);
  EXPECT_EQ(CountCalls("StartScanBelongings"), 0u) << "loaded, not shown";
  ShellWindow* window = controller_->PanelWindow();
  window->show();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(CountCalls("StartScanBelongings"), 1u);
  window->orderOut();
  EXPECT_EQ(CountCalls("StopScanBelongings"), 1u);
  window->orderOut();
  EXPECT_EQ(CountCalls("StopScanBelongings"), 1u);
  controller_->showWindow();
  EXPECT_EQ(CountCalls("StartScanBelongings"), 2u);
  controller_.reset();
  EXPECT_EQ(CountCalls("StopScanBelongings"), 2u) << "a shown window going stops its scan";
  EXPECT_EQ(CountCalls("RemoveBelongingsObserver"), 1u);
}

// A login that has not answered yet: Connect disabled and the busy indicator
// shown, a second click starts nothing; the answer gives Connect back and shows its
// alert. Exit abandons the login (its late answer shows nothing), and so does the
// controller's end (the answer then reaches nothing).
TEST_F(DiscoveryPanelControllerTest, ALoginInProgressHoldsConnectAndItsAnswerLandsOnlyWhileWanted) {
  Open();
  Found({{"A", "10.0.0.1"}});
  Code()->setText("4321");
  ScriptedReceiverFacade::Answers answers;
  answers.holdLogins = true;
  facade_->SetAnswers(answers);
  auto* connect = Find<QAbstractButton>("btnLogin");
  auto* busy = Find<BusyIndicator>("BusyIndicator");

  Connect();
  ASSERT_TRUE(facade_->LoginHeld()) << "the login answered inside the click";
  EXPECT_TRUE(controller_->LoggingIn());
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_FALSE(busy->isHidden());
  controller_->imLogin_Click();
  EXPECT_EQ(facade_->Logins().size(), 1u) << "a second login started";
  const size_t before = Modals().size();
  ASSERT_TRUE(facade_->AnswerHeldLogin(4));
  EXPECT_FALSE(controller_->LoggingIn());
  EXPECT_TRUE(connect->isEnabled());
  EXPECT_TRUE(busy->isHidden());
  ASSERT_EQ(Modals().size(), before + 1);
  EXPECT_EQ(Modals().back().alert.informativeText, "Login Fail! Please check login code again.");

  Connect();
  ASSERT_TRUE(facade_->LoginHeld());
  Find<QAbstractButton>("Exit")->click();
  EXPECT_EQ(alerts().Quits(), std::vector<int>({0}));
  EXPECT_FALSE(controller_->LoggingIn()) << "Exit abandons the login";
  EXPECT_TRUE(busy->isHidden());
  ASSERT_TRUE(facade_->AnswerHeldLogin(4));
  EXPECT_EQ(Modals().size(), before + 1);

  Connect();
  ASSERT_TRUE(facade_->LoginHeld());
  controller_.reset();
  ASSERT_TRUE(facade_->AnswerHeldLogin(4));
  EXPECT_EQ(Modals().size(), before + 1);
  EXPECT_EQ(facade_->Logins().size(), 3u);
}

// With the shipped skin the busy indicator of a login turns where it hides no
// field or label still in use: over Connect, which the wait disables.
TEST_F(DiscoveryPanelControllerTest, TheBusyIndicatorHidesNoControlInUse) {
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
  controller_->showWindow();
  Found({{"A", "10.0.0.1"}});
  ScriptedReceiverFacade::Answers answers;
  answers.holdLogins = true;
  facade_->SetAnswers(answers);
  Code()->setText("2468");
  Connect();
  ASSERT_TRUE(facade_->LoginHeld());
  auto* busy = Find<BusyIndicator>("BusyIndicator");
  ASSERT_FALSE(busy->isHidden());
  QWidget* window = controller_->Panel();
  EXPECT_TRUE(window->rect().contains(busy->geometry()));
  EXPECT_GE(busy->width(), 16);
  for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == busy || control->isHidden() || control->isWindow()) continue;
    const bool inUse = control->isEnabled() || qobject_cast<QLabel*>(control) != nullptr;
    if (!inUse) continue;
    EXPECT_FALSE(busy->geometry().intersects(control->geometry()))
        << control->objectName().toStdString() << " under the busy indicator";
  }
  ASSERT_TRUE(facade_->AnswerHeldLogin(4));
}

// The shipped texts fit their labels beside the fields, in every language.
class DiscoveryShippedTextsTest : public DiscoveryPanelControllerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiscoveryShippedTextsTest, LabelsShowTheirWholeText) {
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  SetLanguageDefault(QString::fromLatin1(GetParam()));
  controller_ = std::make_unique<qvui::DiscoveryPanelController>(facade_, setting_);
  controller_->showWindow();
  for (const char* name : {"lbSelectServer", "lbLoginCode", "lbcbxEnable", "lbServerByIP", "lbVersion"}) {
    auto* label = Find<QLabel>(name);
    ASSERT_FALSE(label->text().isEmpty()) << name;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << name << ": \"" << label->text().toStdString() << "\" in " << label->width();
  }
  if (std::string(GetParam()) == "de") {
    EXPECT_EQ(Find<QLabel>("lbSelectServer")->text(), QString::fromUtf8("Empf\xC3\xA4nger w\xC3\xA4hlen"));
  } else {
    EXPECT_EQ(Find<QLabel>("lbServerByIP")->text(), QStringLiteral("Connect by IP Address:"));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DiscoveryShippedTextsTest, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

// The shell's window is the discovery window itself (so sheets can be modal on
// it); disabling it disables its controls and turns the window's busy indicator.
TEST_F(DiscoveryPanelControllerTest, ShellWindowDisablesControlsWithBusyIndicator) {
  Open();
  ShellWindow* window = controller_->PanelWindow();
  EXPECT_EQ(dynamic_cast<QWidget*>(window), controller_->Panel());
  EXPECT_EQ(controller_->window(), window);
  auto* busy = Find<BusyIndicator>("BusyIndicator");
  EXPECT_TRUE(busy->isHidden());
  window->setEnable(false);
  EXPECT_FALSE(Box()->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>("btnLogin")->isEnabled());
  EXPECT_FALSE(busy->isHidden());
  EXPECT_TRUE(busy->isAnimating());
  window->setEnable(true);
  EXPECT_TRUE(Box()->isEnabled());
  EXPECT_TRUE(Find<QAbstractButton>("btnLogin")->isEnabled());
  EXPECT_TRUE(busy->isHidden());
  EXPECT_FALSE(busy->isAnimating());
  controller_->close();
  EXPECT_EQ(controller_->window(), nullptr);
  EXPECT_EQ(CountCalls("RemoveBelongingsObserver"), 1u);
}

// Exit saves the settings and asks the shell to quit with 0.
TEST_F(DiscoveryPanelControllerTest, ExitSavesThenQuitsInOrder) {
  Open();
  setting_->setAutoSave(true);
  Find<QAbstractButton>("Exit")->click();
  EXPECT_EQ(alerts().Quits(), std::vector<int>({0}));
  ASSERT_TRUE(std::filesystem::exists(UserDefaults::DefaultPath().toStdString()));
  UserDefaults::ResetStandardForTesting();
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("AutoSave"));
}

// The about button opens the sheet with the current login's name and address and
// the band its receiver told (empty until it told one: the setting's own band is
// no receiver's answer); without a login all three are empty.
TEST_F(DiscoveryPanelControllerTest, AboutGetsTheCurrentLogin) {
  Open();
  ASSERT_EQ(setting_->m_RadioBand, QStringLiteral("2.4 GHz"));
  struct Case {
    bool login;
    const char* toldBand;  // null: none told in this login
    QStringList rows;
  };
  const std::vector<Case> cases = {
      {false, nullptr, {"", "", ""}},
      {true, nullptr, {"Room A", "10.0.0.1", ""}},
      {true, "5 GHz", {"Room A", "10.0.0.1", "5 GHz"}},
      {false, "5 GHz", {"", "", ""}},
  };
  for (const Case& c : cases) {
    setting_->m_LoginRadioBand = c.toldBand != nullptr ? QString::fromLatin1(c.toldBand) : QString();
    if (c.toldBand != nullptr) setting_->m_RadioBand = QString::fromLatin1(c.toldBand);
    if (c.login) {
      facade_->SetCurrentLogin("Room A", "10.0.0.1");
    } else {
      facade_->ClearCurrentLogin();
    }
    QStringList seen;
    bool modal = false;
    QTimer::singleShot(0, [&] {
      PeerPropertyEditController* about = controller_->myEditController();
      ASSERT_NE(about, nullptr);
      QDialog* sheet = about->Sheet();
      ASSERT_NE(sheet, nullptr);
      modal = sheet->isVisible() && sheet->windowModality() == Qt::WindowModal &&
              sheet->parentWidget() == controller_->Panel();
      for (const char* name : {"editForm_Name", "editForm_IP", "editForm_RadioBand"}) {
        seen << sheet->findChild<QLineEdit*>(name)->text();
      }
      about->done();
    });
    Find<QAbstractButton>("imAbout")->click();
    EXPECT_TRUE(modal);
    EXPECT_EQ(seen, c.rows);
  }
}

// Reports race the controller's destruction from another thread: the controller
// leaves the observers before it goes, and work already posted is dropped. The
// worker sends a first batch, which the GUI thread handles, then goes on while the
// controller is destroyed.
TEST_F(DiscoveryPanelControllerTest, ReportRacingDestructionReachesNothing) {
  Open();
  constexpr int kFirst = 100;
  constexpr int kDuring = 1000;
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool go = false;
  std::thread worker([&] {
    for (int i = 0; i < kFirst + kDuring; ++i) {
      if (i == kFirst) {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return go; });
      }
      auto record = MakeRecord({"R", "10.1.0.1"});
      record->setM_Address(QString("10.1.0.%1").arg(i % 20 + 1));  // a few receivers, again and again
      facade_->ReportFound(record.get(), 4);
      facade_->ReportStatus(i % 2 == 0 ? 3 : 5);
      if (i % 3 == 0) facade_->ReportLost(record.get(), 4);
    }
  });
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return reached;
      },
      uitest::kWaitSeconds));
  Drain();
  EXPECT_FALSE(controller_->DiscoveredRecords().empty());
  {
    std::lock_guard<std::mutex> guard(lock);
    go = true;
  }
  changed.notify_all();
  controller_.reset();
  worker.join();
  Drain();
  EXPECT_EQ(CountCalls("RemoveBelongingsObserver"), 1u);
}

// On X: while a sweep runs the screen shows the spinner in the refresh button's
// place and not the button's glyph under it; a click there, as a user clicks,
// stops the sweep; when it ends the glyph is back.
class DiscoveryPanelXTest : public uitest::XcbTestAppOn<DiscoveryPanelControllerTest> {};

// How many pixels of |image| are clearly green (the test's glyph colour), blends
// with the red background included.
int GreenishPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) ++count;
    }
  }
  return count;
}

TEST_F(DiscoveryPanelXTest, TheSpinnerReplacesTheRefreshGlyphAndTakesItsClick) {
  const QRgb background = qRgb(200, 30, 30);
  WritePacked("UI/Default/Positions.dat",
              "<DiscoveryPanel_Background Width=\"350\" Height=\"210\" BackgroundColor=\"true\" "
              "Color_Red=\"200\" Color_Green=\"30\" Color_Blue=\"30\"/>");
  std::unique_ptr<InputInjector> injector = OpenInputInjector(display().c_str());
  ASSERT_TRUE(injector != nullptr && injector->IsAvailable());
  Open();
  QWidget* window = controller_->Panel();
  auto* refresh = Find<CustomShapeButton>("m_btnRefresh");
  auto* spinner = Find<BusyIndicator>("m_cpiRefresh");
  refresh->setTextColor(QColor(0, 255, 0));
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window->windowHandle()->isExposed(); }, uitest::kWaitSeconds));
  const QRect place(window->mapToGlobal(refresh->geometry().topLeft()), refresh->size());
  QImage shown;
  ASSERT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        shown = uitest::ScreenProbe(place);
        return GreenishPixels(shown) > 0;
      },
      uitest::kWaitSeconds))
      << "the glyph shows first";

  refresh->click();
  ReportOnWorker([&] { facade_->ReportStatus(3); });
  ASSERT_TRUE(spinner->isVisible());
  const bool replaced = RunLoopWaitUntil(
      false,
      [&] {
        shown = uitest::ScreenProbe(place);
        return GreenishPixels(shown) == 0 && uitest::ShareOfColour(shown, background) < 0.95;
      },
      uitest::kWaitSeconds);
  EXPECT_TRUE(replaced) << "glyph pixels " << GreenishPixels(shown) << ", background share "
                        << uitest::ShareOfColour(shown, background);

  const QPoint centre = place.center();
  ASSERT_EQ(injector->MovePointer(centre.x(), centre.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, true, centre.x(), centre.y(), 1), InputOutcome::kDone);
  ASSERT_EQ(injector->Button(InputInjector::kLeftButton, false, centre.x(), centre.y(), 1), InputOutcome::kDone);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return CountCalls("StopProbeLanDomain") == 1; }, uitest::kWaitSeconds))
      << "the click on the spinner did not stop the sweep";

  ReportOnWorker([&] { facade_->ReportStatus(5); });
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_TRUE(RunLoopWaitUntil(
      false,
      [&] {
        shown = uitest::ScreenProbe(place);
        return GreenishPixels(shown) > 0;
      },
      uitest::kWaitSeconds))
      << "the glyph is back";
}

}  // namespace
