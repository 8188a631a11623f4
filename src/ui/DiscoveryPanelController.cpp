/*
 * Runs the connection window: it builds the controls on first use, lists the receivers that
 * discovery reports, and logs in to a listed receiver or to a typed address. Load creates the
 * window and awakeFromNib then registers for reports, loads texts and applies the skin. Reports
 * are copied and posted to the window, where they change m_DiscoveredRecords, m_ContentArray and
 * selectServer together, so that one index means the same receiver in the three. Connect leads
 * through loginServer, and for a typed address through a probe, to LoginWith; both answer later
 * through callbacks. Probing() and m_LoggingIn decide which controls are usable meanwhile, and
 * close takes everything down in a fixed order.
 */
#include "ui/DiscoveryPanelController.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GUIService.h"
#include "app/ShellHost.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "ui/AddressProbe.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/InputWindowKeys.h"
#include "ui/OnlyIntegerValueFormatter.h"
#include "ui/PeerPropertyEditController.h"
#include "ui/AnswerScanEvent.h"
#include "ui/WindowPost.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

namespace qvui {

namespace {

constexpr int kDefaultFontSize = 15;
// An upper limit: InitLayout makes the indicator smaller when the Connect button is lower or
// narrower than this.
constexpr int kBusySide = 32;
const QColor kLabelColour(240, 240, 240, 255);
const char kButtonFolder[] = "UI/Default/Connection Window/Buttons/";

// Tells the controller when its window is shown or hidden (spontaneously too: a
// minimised window counts as hidden).
class VisibilityWatch : public QObject {
 public:
  VisibilityWatch(QObject* parent, std::function<void(bool)> changed)
      : QObject(parent), m_Changed(std::move(changed)) {}

  // The event is passed on after the callback, so the window still handles its own show and hide.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) m_Changed(true);
    if (event->type() == QEvent::Hide) m_Changed(false);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(bool)> m_Changed;
};

// A left click on the watched widget (pressed and released on it) runs |clicked|.
// The press is taken here, so that it does not reach the window (which would
// take it for a drag, and the release with it).
class SpinnerClickWatch : public QObject {
 public:
  SpinnerClickWatch(QObject* parent, std::function<void()> clicked)
      : QObject(parent), m_Clicked(std::move(clicked)) {}

  // Both halves of a left click are consumed. A release outside the widget is consumed too but
  // runs nothing, so dragging off the widget cancels the click.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool press = event->type() == QEvent::MouseButtonPress;
    if (press || event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const auto* widget = qobject_cast<QWidget*>(watched);
      if (mouse->button() == Qt::LeftButton && widget != nullptr) {
        mouse->accept();
        if (!press && widget->rect().contains(mouse->position().toPoint())) m_Clicked();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_Clicked;
};

// The new control is a child of the window, which deletes it; the frame is in window coordinates.
template <class Control>
Control* Make(QWidget* window, const char* name, const QRect& frame) {
  auto* control = new Control(window);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(frame);
  return control;
}

// Plain text format keeps a loaded text that contains markup characters from being shown as rich
// text. Only the text colour of the label's own palette copy changes.
QLabel* MakeLabel(QWidget* window, const char* name, const QRect& frame, const QColor& colour) {
  QLabel* label = Make<QLabel>(window, name, frame);
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Gives a path without an extension: "About" becomes "UI/Default/Connection Window/Buttons/About".
QString ButtonImage(const char* base) { return QString::fromLatin1(kButtonFolder) + QString::fromLatin1(base); }

}  // namespace

// Builds no window yet. The shared number behind m_LoginCurrent is 0 while no login is awaited;
// callbacks hold it weakly, so they can tell when the controller is gone.
DiscoveryPanelController::DiscoveryPanelController(std::shared_ptr<ReceiverFacade> facade,
                                                   AppSetting* setting, ShellHost* shell)
    : m_Facade(std::move(facade)),
      m_pSetting(setting),
      m_Shell(shell),
      m_LoginCurrent(std::make_shared<uint64_t>(0)) {}

DiscoveryPanelController::~DiscoveryPanelController() { close(); }

// Null before the first Load and after close; PanelWindow is the accessor that creates the window.
ShellWindow* DiscoveryPanelController::window() { return m_Window.data(); }

ShellWindow* DiscoveryPanelController::PanelWindow() {
  Load();
  return m_Window.data();
}

void DiscoveryPanelController::showWindow() {
  Load();
  if (m_Window == nullptr) return;
  // Back (or up) for a login: the code goes where the user types first.
  qvui::TakeKeyboard(m_Window.data(), m_LoginCode);
}

// Undoes Load and awakeFromNib, and can run a second time, as the destructor may cause: each step
// then finds its flag or pointer already cleared. The order matters, from the sources of callbacks
// down to the window they would touch.
void DiscoveryPanelController::close() {
  // No report may start on this controller once its window is going: leaving the
  // observers waits for one that runs.
  if (m_Observing) {
    m_Facade->RemoveBelongingsObserver(this);
    m_Observing = false;
  }
  // The flag is cleared before the window goes, so a hide event during its deletion finds nothing
  // to change in PanelVisibleChange and the scan is not stopped twice.
  if (m_Scanning) {
    m_Scanning = false;
    m_Facade->StopScanBelongings();
  }
  // The about controller was handed this window by imAbout_Click, so it goes before the window
  // does.
  m_EditController.reset();
  // A probe's or a login's answer still to come is dropped.
  if (m_Probe != nullptr) m_Probe->Abandon();
  // Runs while the window still exists, because it updates the controls through ShowBusy.
  AbandonLogin();
  // Work still queued for the window finds it gone and is dropped.
  delete m_Window.data();
  m_Window.clear();
  m_DiscoveredRecords.clear();
  // The model was a child of the window and went with it. The pointers to the controls are not
  // reset, so code must test m_Window before it uses one of them.
  m_ContentArray = nullptr;
  // Once the window has gone from the screen: waits for an abandoned probe's
  // thread, which still calls into the facade.
  m_Probe.reset();
}

bool DiscoveryPanelController::Probing() const { return m_Probe != nullptr && m_Probe->Running(); }

// Gives up waiting for the answer; the facade is not told. Login numbers start at 1, so the 0
// stored here matches no login and the late callback returns without touching the controls.
void DiscoveryPanelController::AbandonLogin() {
  if (!m_LoggingIn) return;
  LOG(LS_INFO) << "DiscoveryPanel: the login in progress is abandoned";
  m_LoggingIn = false;
  *m_LoginCurrent = 0;
  ShowBusy();
}

// Creates the window once; later calls return at the first line until close has run. The controls
// are made and connected first, then m_Window is set, and awakeFromNib comes last because its
// steps work through m_Window.
void DiscoveryPanelController::Load() {
  if (m_Window != nullptr) return;
  auto* window = new Window();
  window->setObjectName(QStringLiteral("DiscoveryPanel"));
  window->resize(350, 150);

  // The window definition: every control at its skin default.
  imCompanyLogo = Make<CustomShapeButton>(window, "imCompanyLogo", QRect(10, 4, 113, 30));
  imCompanyLogo->setFocusPolicy(Qt::NoFocus);
  imAbout = Make<CustomShapeButton>(window, "imAbout", QRect(255, 0, 19, 15));
  imMin = Make<CustomShapeButton>(window, "imMin", QRect(275, 0, 19, 15));
  imClose = Make<CustomShapeButton>(window, "imClose", QRect(295, 0, 19, 15));
  lbSelectServer = MakeLabel(window, "lbSelectServer", QRect(31, 40, 100, 16), kLabelColour);
  selectServer = Make<QComboBox>(window, "selectServer", QRect(128, 40, 200, 27));
  lbLoginCode = MakeLabel(window, "lbLoginCode", QRect(31, 75, 100, 146), kLabelColour);
  m_LoginCode = Make<QLineEdit>(window, "m_LoginCode", QRect(128, 75, 197, 20));
  m_LoginCode->setEchoMode(QLineEdit::Password);
  m_btnRefresh = Make<CustomShapeButton>(window, "m_btnRefresh", QRect(325, 40, 26, 32));
  m_btnRefresh->setText(QString(QChar(0x21BB)));  // a clockwise arrow
  m_cpiRefresh = Make<BusyIndicator>(window, "m_cpiRefresh", QRect(325, 40, 26, 32));
  // While it turns the spinner stands in for the refresh button, clicks included
  // (a click stops the sweep).
  m_cpiRefresh->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // click() does nothing on a disabled button, so this forwarding works only because
  // execStartRefreshSpinning enables the hidden refresh button.
  m_cpiRefresh->installEventFilter(new SpinnerClickWatch(m_cpiRefresh, [this] { m_btnRefresh->click(); }));
  btnLogin = Make<CustomShapeButton>(window, "btnLogin", QRect(119, 163, 90, 32));
  Exit = Make<CustomShapeButton>(window, "Exit", QRect(235, 163, 90, 32));
  lbProductName = MakeLabel(window, "lbProductName", QRect(135, 7, 194, 25), kLabelColour);
  lbVersionNum = MakeLabel(window, "lbVersionNum", QRect(66, 125, 52, 17), kLabelColour);
  lbVersion = MakeLabel(window, "lbVersion", QRect(27, 125, 46, 17), kLabelColour);
  lbServerByIP = MakeLabel(window, "lbServerByIP", QRect(10, 85, 190, 25), kLabelColour);
  // One validator serves the four address fields. A line edit does not own its validator, so the
  // window is made its parent.
  m_IPFormatter = new OnlyIntegerValueFormatter(window);
  const char* const octetNames[] = {"lbIPFirstNumber", "lbIPSecondNumber", "lbIPThirdNumber",
                                    "lbIPFourthNumber"};
  QLineEdit** const octets[] = {&lbIPFirstNumber, &lbIPSecondNumber, &lbIPThirdNumber,
                                &lbIPFourthNumber};
  for (int i = 0; i < 4; ++i) {
    // The fields start at x = 36, 81, 126 and 171; with a width of 44 that leaves one pixel
    // between neighbours.
    QLineEdit* octet = Make<QLineEdit>(window, octetNames[i], QRect(36 + 45 * i, 107, 44, 23));
    octet->setValidator(m_IPFormatter);
    // Matches the check box, which starts unchecked; EnableChoice opens the fields once it is
    // ticked.
    octet->setEnabled(false);
    *octets[i] = octet;
  }
  enableIPButton = Make<QCheckBox>(window, "enableIPButton", QRect(13, 112, 13, 14));
  lbcbxEnable = MakeLabel(window, "lbcbxEnable", QRect(102, 68, 250, 26), Qt::white);
  const char* const dotNames[] = {"lbIPFirstDot", "lbIPSecondDot", "lbIPThirdDot"};
  QLabel** const dots[] = {&lbIPFirstDot, &lbIPSecondDot, &lbIPThirdDot};
  for (int i = 0; i < 3; ++i) {
    *dots[i] = MakeLabel(window, dotNames[i], QRect(185 + 54 * i, 100, 10, 20), Qt::white);
    (*dots[i])->setText(QStringLiteral("."));
  }
  // The window's own busy indicator, shown while the shell keeps its controls
  // disabled.
  auto* busy = new BusyIndicator(window);
  busy->setObjectName(QStringLiteral("BusyIndicator"));
  busy->setGeometry(QRect(QPoint(0, 0), QSize(kBusySide, kBusySide)));
  busy->setAnimatedWhileShown(true);
  // Hidden explicitly, since a child that was not hidden would appear together with the window.
  busy->hide();
  window->setBusyIndicator(busy);

  // Row i describes m_DiscoveredRecords[i]. The window owns the model.
  m_ContentArray = new QStandardItemModel(0, 3, window);
  m_ContentArray->setObjectName(QStringLiteral("myContentArray"));
  m_ContentArray->setHorizontalHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("IP"), QStringLiteral("Feature")});

  // The window is the context object of these connections, so they end with it and no slot runs on
  // this controller for a deleted window.
  QObject::connect(selectServer, &QComboBox::currentIndexChanged, window, [this] { OnSelectServer(); });
  QObject::connect(btnLogin, &QAbstractButton::clicked, window, [this] { imLogin_Click(); });
  QObject::connect(Exit, &QAbstractButton::clicked, window, [this] { ExitApp(); });
  QObject::connect(imClose, &QAbstractButton::clicked, window, [this] { ExitApp(); });
  QObject::connect(imMin, &QAbstractButton::clicked, window, [this] { imMin_Click(); });
  QObject::connect(imAbout, &QAbstractButton::clicked, window, [this] { imAbout_Click(); });
  QObject::connect(m_btnRefresh, &QAbstractButton::clicked, window, [this] { OnRefreshBtnClick(); });
  // clicked reports the user's action and not a setChecked call, so code that sets the box must
  // update the other controls itself.
  QObject::connect(enableIPButton, &QAbstractButton::clicked, window, [this] { imEnableIP_Click(); });
  // From the code, Connect comes before Exit; Return connects. Escape is not
  // bound: the window's close ends the program.
  QWidget::setTabOrder(m_LoginCode, btnLogin);
  QWidget::setTabOrder(btnLogin, Exit);
  qvui::BindInputKeys(window, btnLogin, nullptr);
  // The watch is a child of the window it filters and is deleted with it. From here on showing the
  // window starts the scan.
  window->installEventFilter(new VisibilityWatch(window, [this](bool visible) { PanelVisibleChange(visible); }));

  // Set before awakeFromNib, where InitLayout uses the window without testing it and reports start
  // to be posted to it.
  m_Window = window;
  awakeFromNib();
}

// Brings a freshly built window to its starting state. ResetLanguage must come before InitLayout,
// which puts the loaded button titles on Connect and Exit.
void DiscoveryPanelController::awakeFromNib() {
  m_DiscoveredRecords.clear();
  // The window is set before the controller hears reports, which reach it only
  // through that window.
  m_Observing = m_Facade->AddBelongingsObserver(this);
  ReadFeatureSet();
  ResetLanguage();
  InitLayout();
  lbVersionNum->setText(QCoreApplication::applicationVersion());
  // The refresh button and its spinner start in the idle state: button shown, spinner stopped and
  // hidden, no probe marked as running.
  m_DomainProbing = false;
  m_btnRefresh->show();
  m_cpiRefresh->stopAnimation();
  m_cpiRefresh->hide();
  // With the list still empty this opens the code field, and gives it the focus if no other
  // control has it.
  OnSelectServer();
}

// Decides whether a typed address may be used at all. The answer is no unless the file parses and
// turns the function on; loginServer then uses the list even when the check box is ticked.
void DiscoveryPanelController::ReadFeatureSet() {
  const QString relative = QStringLiteral("UI/Default/FeatureSet.dat");
  LOG(LS_INFO) << "path " << GUIService::GetResourcesFilePath(relative).toStdString();
  m_AllowConnectedByIP = false;
  FunConfigReader reader;
  if (OpenSkinResource(relative, &reader) != SkinFileState::kParsed) return;
  m_AllowConnectedByIP = reader.boolValueForAttribute("FindServerByIP", "Functions", false);
}

// Fills one table with the window's texts and hands it to the free function of the same name,
// hence the leading colons at the end. Some rows go straight to a label; others are kept in
// members, such as the titles InitLayout needs and the warnings loginServer shows.
void DiscoveryPanelController::ResetLanguage() {
  TextWindow table;
  table.section = QStringLiteral("DiscoveryForm");
  const auto keep = KeepText;
  table.rows = {
      {"LABEL_PRODUCT_NAME", "PRODUCT_NAME", "Orvacast", TextTo(lbProductName), {}, {}},
      {"LABEL_SELECT_SERVER", "SELECT_SERVER", "Select Server", TextTo(lbSelectServer), {}, {}},
      {"LABEL_LOGIN_CODE", "LOGIN_CODE", "login code", TextTo(lbLoginCode), {}, {}},
      {"LABEL_CBXENABLE", "FIND_DEV_BY_IP", "Find Device by IP manually", TextTo(lbcbxEnable), {}, {}},
      {"LABEL_VERSION", "VERSION", "Version:", TextTo(lbVersion), {}, {}},
      {"LABEL_CONNECT_BY_IP", "CONNECT_BY_IP", "Connect by IP Address:", TextTo(lbServerByIP), {}, {}},
      {"BUTTON_CONNECT", "OK", "OK", keep(&m_ConnectTitle), {}, {}},
      {"BUTTON_CLOSE", "EXIT", "Exit", keep(&m_ExitTitle), {}, {}},
      {"MessageBox_IP_Adress_Format_Warning", "IP_ADRESS_FORMAT_WARNING", "Please check IP format.",
       keep(&m_IPFormatWarning), {}, {}},
      {"MessageBox_IP_Adress_Finding_Warning", "IP_ADRESS_FINDING_WARNING", "Device not found.",
       keep(&m_IPFindingWarning), {}, {}},
  };
  // The image buttons' tool tips (the two with a title need none).
  const std::pair<QWidget*, TextRow> tips[] = {
      {imAbout, TextRowOf("TOOLTIP_ABOUT", "TIP_ABOUT", "About", nullptr)},
      {imMin, TextRowOf("TOOLTIP_MINIMIZE", "TIP_MINIMIZE", "Minimize", nullptr)},
      {imClose, TextRowOf("TOOLTIP_CLOSE", "TIP_CLOSE", "Exit", nullptr)},
      {m_btnRefresh, TextRowOf("TOOLTIP_REFRESH", "TIP_REFRESH", "Refresh", nullptr)},
      {imCompanyLogo, TextRowOf("TOOLTIP_LOGO", "QV_PRODUCT_NAME", "QV presenter", nullptr)},
  };
  // The tips are declared without a target. Each one is copied into the table, and the copy then
  // gets the action that sets the tool tip of its control.
  for (const auto& [control, tip] : tips) {
    table.rows.push_back(tip);
    table.rows.back().apply = ToolTipTo(control);
  }
  // The login error texts are loaded in the same pass into m_LoginErrors, which LoginWith's answer
  // uses for its message.
  for (TextRow& row : LoginErrorTextRows(&m_LoginErrors)) table.rows.push_back(std::move(row));
  ::ResetLanguage(table);
}

// Applies the skin and then fixes up what depends on the resulting geometry. The rectangles in the
// table repeat the ones Load gave the controls, so a changed default has to be changed in both
// places.
void DiscoveryPanelController::InitLayout() {
  // The usual flags of a text row. The product name asks for the font size alone, and the two
  // version labels leave the font out.
  const unsigned text = kSkinGeometryWhenHidden | kSkinTextColour | kSkinTextColourOnlyWithRed | kSkinFont;
  SkinWindow table;
  table.backgroundSection = QStringLiteral("DiscoveryPanel_Background");
  table.size = QSize(350, 150);
  table.backgroundImage = QStringLiteral("UI/Default/Connection Window/Connect-Window.png");
  table.backgroundColour = true;
  table.rows = {
      {"Company", imCompanyLogo, false, QRect(10, 4, 113, 30), 0, 0, "UI/Default/Company_logo_name", {}, {}},
      {"Discovery_About", imAbout, false, QRect(255, 0, 19, 15), 0, 0, ButtonImage("About"), {}, {}},
      {"Discovery_Min", imMin, false, QRect(275, 0, 19, 15), 0, 0, ButtonImage("Min"), {}, {}},
      {"Discovery_Close", imClose, false, QRect(295, 0, 19, 15), 0, 0, ButtonImage("Exit"), {}, {}},
      {"Discovery_lbSelectServer", lbSelectServer, true, QRect(31, 40, 100, 16), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_SelectServer", selectServer, true, QRect(128, 40, 200, 27),
       kSkinGeometryWhenHidden | kSkinFont, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbLoginCode", lbLoginCode, true, QRect(31, 75, 100, 146), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_LoginCode", m_LoginCode, true, QRect(128, 75, 197, 20), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_Refresh", m_btnRefresh, true, QRect(325, 40, 26, 32), kSkinGeometryWhenHidden, 0, {}, {}, {}},
      {"Discovery_Login", btnLogin, true, QRect(119, 163, 90, 32), 0, 0, ButtonImage("Connect"), {}, {}},
      {"Discovery_Exit", Exit, true, QRect(235, 163, 90, 32), 0, 0, ButtonImage("Exit_Button"), {}, {}},
      {"ProductName", lbProductName, false, QRect(135, 7, 194, 25),
       kSkinGeometryWhenHidden | kSkinTextColour | kSkinTextColourOnlyWithRed | kSkinFontSize, 14, {}, {}, {}},
      {"Discovery_VersionNumber", lbVersionNum, true, QRect(66, 125, 52, 17),
       kSkinGeometryWhenHidden | kSkinTextColour | kSkinTextColourOnlyWithRed, 0, {}, {}, {}},
      {"Discovery_Version", lbVersion, true, QRect(27, 125, 46, 17),
       kSkinGeometryWhenHidden | kSkinTextColour | kSkinTextColourOnlyWithRed, 0, {}, {}, {}},
      {"Discovery_lbConnectByIP", lbServerByIP, false, QRect(10, 85, 190, 25), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPFirstNumber", lbIPFirstNumber, false, QRect(36, 107, 44, 23), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPSecondNumber", lbIPSecondNumber, false, QRect(81, 107, 44, 23), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPThirdNumber", lbIPThirdNumber, false, QRect(126, 107, 44, 23), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPFourthNumber", lbIPFourthNumber, false, QRect(171, 107, 44, 23), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_enableIPButton", enableIPButton, false, QRect(13, 112, 13, 14), kSkinGeometryWhenHidden, 0, {}, {}, {}},
      {"Discovery_lbcbxEnable", lbcbxEnable, false, QRect(102, 68, 250, 26), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPFirstDot", lbIPFirstDot, false, QRect(185, 100, 10, 20), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPSecondDot", lbIPSecondDot, false, QRect(239, 100, 10, 20), text, kDefaultFontSize, {}, {}, {}},
      {"Discovery_lbIPThirdDot", lbIPThirdDot, false, QRect(293, 100, 10, 20), text, kDefaultFontSize, {}, {}, {}},
  };
  ::InitLayout(m_Window.data(), table);
  // Used for the log lines below and nothing else.
  const int height = m_Window->height();
  // The titles the text pass loaded, on the two buttons the skin shows.
  for (CustomShapeButton* button : {btnLogin, Exit}) {
    LOG(LS_INFO) << "TotalHeight = " << height;
    LOG(LS_INFO) << "rame.size.height = " << static_cast<double>(button->height());
    // isHidden rather than isVisible: the window is not on the screen yet, so isVisible would be
    // false for both buttons, while isHidden is true just for a button that was hidden itself.
    if (!button->isHidden()) button->setText(button == btnLogin ? m_ConnectTitle : m_ExitTitle);
  }
  // Done after the skin pass, which may have moved the refresh button, so that the spinner appears
  // exactly in its place.
  m_cpiRefresh->setGeometry(m_btnRefresh->geometry());
  // The busy indicator turns over Connect, which every wait disables: it hides no
  // field or label the user may still use.
  if (QWidget* busy = m_Window->BusyIndicator()) {
    // With Connect at its default place (119, 163, 90 by 32) the side is min(32, 90, 32) = 32, and
    // centring puts the square at 148, 163.
    const QRect connect = btnLogin->geometry();
    const int side = std::min({kBusySide, connect.width(), connect.height()});
    QRect frame(0, 0, side, side);
    frame.moveCenter(connect.center());
    busy->setGeometry(frame);
  }
}

// m_Scanning doubles as the last visibility seen. Repeated show or hide events change nothing, so
// starts and stops of the scan stay paired.
void DiscoveryPanelController::PanelVisibleChange(bool visible) {
  if (visible == m_Scanning) return;
  m_Scanning = visible;
  if (visible) {
    m_Facade->StartScanBelongings();
  } else {
    m_Facade->StopScanBelongings();
  }
}

// The record belongs to the caller and may be gone when the posted work runs, so it is copied now.
// The shared pointer keeps the lambda copyable; a second copy inside it gives addRecord a record
// the list can own alone.
void DiscoveryPanelController::addDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr) return;
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(m_Window, [this, copy](Window*) {
    auto owned = std::make_unique<BelongingsRecordApple>();
    owned->Copy(*copy);
    addRecord(std::move(owned));
  });
}

// Way 0 is dropped here because IsBelongingRecordExist has no rule for it and would find nothing
// to remove.
void DiscoveryPanelController::delDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr || record->m_CommWay() == 0) return;
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(m_Window, [this, copy](Window*) { removeRecord(*copy); });
}

// The scan's status becomes a start or a stop of the spinner. Both go through PostToWindow, so the
// controls are not touched from within the report itself.
void DiscoveryPanelController::OnScanEvent(int32_t status) {
  AnswerScanEvent(status, [this] { StartRefreshSpinning(); }, [this] { StopRefreshSpinning(); });
}

// The way of the given record picks the key: 2 compares the jid, 1 the address. Another way
// matches nothing and gives -1; otherwise the first match counts.
int DiscoveryPanelController::IsBelongingRecordExist(const BelongingsRecordApple& record) const {
  for (size_t i = 0; i < m_DiscoveredRecords.size(); ++i) {
    const BelongingsRecordApple& listed = *m_DiscoveredRecords[i];
    if (record.m_CommWay() == 2 && listed.jid() == record.jid()) return static_cast<int>(i);
    if (record.m_CommWay() == 1 && listed.m_Address() == record.m_Address()) return static_cast<int>(i);
  }
  return -1;
}

// Bit 0 of the attributes means that no code is needed: values 0 and 2 give true, 1 and 3 give
// false. A null record gives false as well, so OnSelectServer tests for null separately.
bool DiscoveryPanelController::GetRecordLoincode(const BelongingsRecordApple* record) {
  return record != nullptr && (record->m_Attr() & 1) == 0;
}

// Takes over a reported record: a known receiver is refreshed in place, a new one is appended to
// the three lists. A record of way 0 skips the search and is appended.
void DiscoveryPanelController::addRecord(std::unique_ptr<BelongingsRecordApple> record) {
  if (m_Window == nullptr) return;
  const int listed = record->m_CommWay() != 0 ? IsBelongingRecordExist(*record) : -1;
  if (listed >= 0) {
    // A receiver restarted with another login rule: its newest advert or probe
    // answer says whether it needs a code.
    BelongingsRecordApple& known = *m_DiscoveredRecords[static_cast<size_t>(listed)];
    // Only the attributes are taken over; name, address and the other fields keep the values of
    // the first report.
    if (known.m_Attr() != record->m_Attr()) {
      known.setM_Attr(record->m_Attr());
      // The receiver on show may now need a code or no longer need one, so the code field is
      // worked out again.
      if (selectServer->currentIndex() == listed) OnSelectServer();
    }
    return;
  }
  QString feature;
  // A feature value of exactly 2 is listed and requested as Cam; any other value falls back to
  // Desktop with 1.
  if (record->m_SupportedFeatures() == 2) {
    record->setM_WantedFeature(2);
    feature = QStringLiteral("Cam");
  } else {
    record->setM_WantedFeature(1);
    feature = QStringLiteral("Desktop");
  }
  // Read before the record is moved into the list below, after which the pointer is empty.
  const QString name = record->m_Name();
  const QString address = record->m_Address();
  const bool oldVersion = record->m_Version() == 1;
  // Stored before the box gets its item: adding to an empty box runs OnSelectServer at once, and
  // that looks up index 0 in this list.
  m_DiscoveredRecords.push_back(std::move(record));
  QList<QStandardItem*> row;
  row << new QStandardItem(name) << new QStandardItem(address) << new QStandardItem(feature);
  for (QStandardItem* item : row) item->setEditable(false);
  m_ContentArray->appendRow(row);
  // An empty box selects its first item by itself (and runs OnSelectServer); a
  // selection the user made stays.
  selectServer->addItem(oldVersion ? QStringLiteral("%1 *").arg(name) : name);
  // The index can also be -1 in a box that still has entries, after removeRecord took the chosen
  // one. The next new receiver then selects the first entry, which need not be the new one.
  if (selectServer->currentIndex() < 0) selectServer->setCurrentIndex(0);
}

// Removes one receiver from the three lists at the same index; a record that is not listed is
// ignored.
void DiscoveryPanelController::removeRecord(const BelongingsRecordApple& record) {
  if (m_Window == nullptr) return;
  const int index = IsBelongingRecordExist(record);
  if (index < 0) return;
  // The chosen receiver went: nothing stays chosen (no code goes to a neighbour).
  const bool chosen = selectServer->currentIndex() == index;
  if (chosen) {
    // Deselecting first makes OnSelectServer run with nothing chosen, which opens the code field.
    // Removing the item while it was selected would let the box move on to a neighbour.
    selectServer->setCurrentIndex(-1);
    // The code was typed for it.
    m_LoginCode->clear();
  }
  // The record goes before the box's item. If entry 2 is selected and entry 0 is removed, the box
  // moves its index to 1 and runs OnSelectServer, which must already find the same receiver at 1.
  m_DiscoveredRecords.erase(m_DiscoveredRecords.begin() + index);
  m_ContentArray->removeRow(index);
  selectServer->removeItem(index);
}

// Empties the lists and the code field; the scan and the observer stay active, so new reports fill
// the list again.
void DiscoveryPanelController::ReSetDiscoveredRecords() {
  if (m_Window == nullptr) return;
  // Deselecting comes first, so that OnSelectServer does not look up an old record while the lists
  // are being emptied.
  selectServer->setCurrentIndex(-1);
  m_DiscoveredRecords.clear();
  selectServer->clear();
  // Removes the rows alone; the model's clear() would take the column headers with them.
  m_ContentArray->removeRows(0, m_ContentArray->rowCount());
  m_LoginCode->clear();
}

// Makes the code field fit the chosen receiver: open when a code is needed or nothing is chosen,
// emptied and closed when the receiver takes none.
void DiscoveryPanelController::OnSelectServer() {
  if (m_Window == nullptr) return;
  // While an address is typed, the code field belongs to it.
  if (enableIPButton->isChecked()) return;
  const int index = selectServer->currentIndex();
  const BelongingsRecordApple* record =
      index >= 0 && static_cast<size_t>(index) < m_DiscoveredRecords.size() ? m_DiscoveredRecords[index].get()
                                                                             : nullptr;
  // Nothing chosen (the list refilling after a session's end, say): the field
  // stays open and keeps what the user typed for the receiver to come.
  if (record == nullptr || GetRecordLoincode(record)) {
    m_LoginCode->setEnabled(true);
    // The focus is given only when no control of the window has it, so a report that arrives while
    // the user works elsewhere does not pull the keyboard away.
    if (m_Window->focusWidget() == nullptr) m_LoginCode->setFocus();
  } else {
    m_LoginCode->clear();
    m_LoginCode->setEnabled(false);
  }
}

// Switches between the list and a typed address. EnableChoice handles the list and the address
// fields; the refresh button and the code field follow here.
void DiscoveryPanelController::imEnableIP_Click() {
  if (m_Window == nullptr) return;
  const bool typed = enableIPButton->isChecked();
  EnableChoice();
  m_btnRefresh->setEnabled(!typed);
  if (typed) {
    m_LoginCode->setEnabled(true);
  } else {
    // Back on the list, the rule of OnSelectServer applies again: open without a valid choice or
    // when a code is needed. Unlike there, text already typed is kept.
    const int index = selectServer->currentIndex();
    const bool known = index >= 0 && static_cast<size_t>(index) < m_DiscoveredRecords.size();
    m_LoginCode->setEnabled(!known || GetRecordLoincode(m_DiscoveredRecords[index].get()));
  }
}

// Lets one attempt run at a time; a click during a probe or a login is ignored.
void DiscoveryPanelController::imLogin_Click() {
  if (m_Window == nullptr || Probing() || m_LoggingIn) return;
  loginServer();
}

// Follows one of two roads. A typed address is checked and probed first, and its login goes on in
// OnAddressProbed; a listed receiver is logged in to directly at the end of this method.
void DiscoveryPanelController::loginServer() {
  // The login runs on a record of its own: the list may change while it runs (the
  // login and its alerts turn the run loop, and reports and the shell's reset come
  // through it).
  std::unique_ptr<BelongingsRecordApple> record;
  if (m_AllowConnectedByIP && enableIPButton->isChecked()) {
    QStringList parts;
    for (const QLineEdit* octet : {lbIPFirstNumber, lbIPSecondNumber, lbIPThirdNumber, lbIPFourthNumber}) {
      // An empty part ends the attempt without a message.
      if (octet->text().isEmpty()) return;
      parts << octet->text();
    }
    m_IPAddress = parts.join(QLatin1Char('.'));
    static const QRegularExpression kAddress(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(((2[0-4]\d|25[0-5]|[01]?\d\d?)\.){3}(2[0-4]\d|25[0-5]|[01]?\d\d?))")));
    if (!kAddress.match(m_IPAddress).hasMatch()) {
      ShellAlerts::Alert alert;
      alert.informativeText = m_IPFormatWarning;
      ShellAlerts::ShowModal(alert);
      return;
    }
    record = std::make_unique<BelongingsRecordApple>();
    record->setM_DiscoveringState(1);
    // Way 0 marks a record that came from no report. Port and domain handle are taken from the
    // facade for the same reason.
    record->setM_CommWay(0);
    record->setM_Address(m_IPAddress);
    record->setM_Port(m_Facade->LoginPort());
    record->setM_bValid(true);
    record->setDomainHandle(m_Facade->DomainHandle());
    // The code as it was when Connect was clicked.
    const QString code = m_LoginCode->text();
    // Made on the first typed address and used again for later ones, until close drops it.
    if (m_Probe == nullptr) m_Probe = std::make_unique<AddressProbe>(m_Facade);
    // The callback uses this controller directly; close and ExitApp therefore abandon the probe
    // before things go away.
    const bool started = m_Probe->Start(
        std::move(record), [this, code](bool found, std::unique_ptr<BelongingsRecordApple> probed) {
          OnAddressProbed(found, std::move(probed), code);
        });
    // Must follow Start, since ShowBusy asks the probe whether it is running. If Start refuses,
    // the controls stay as they were.
    if (started) ShowBusy();
    return;
  } else {
    const int index = selectServer->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_DiscoveredRecords.size()) return;
    record = m_DiscoveredRecords[index]->copyWithZone();
    // This is the receiver the list marks with an asterisk. It is refused here, before a login is
    // started.
    if (record->m_Version() == 1) {
      ShellAlerts::Alert alert;
      alert.messageText = QStringLiteral("Version Incompatible");
      alert.informativeText = QStringLiteral(
          "New version of firmware is avalible. Please update to the newest version or connect to "
          "another server.");
      ShellAlerts::ShowModal(alert);
      return;
    }
  }
  if (NeedsCodeTyped(*record, m_LoginCode->text())) return;
  LoginWith(std::move(record), m_LoginCode->text());
}

// True means that the attempt has to stop because the receiver wants a code and none was given.
bool DiscoveryPanelController::NeedsCodeTyped(const BelongingsRecordApple& record, const QString& code) {
  if (!GetRecordLoincode(&record) || !code.isEmpty()) return false;
  // An empty code can only be refused: nothing is sent, the field takes the keyboard.
  LOG(LS_INFO) << "DiscoveryPanel: no login code typed for a receiver that needs one";
  // A disabled field cannot take the keyboard, so it is opened first.
  m_LoginCode->setEnabled(true);
  qvui::TakeKeyboard(m_Window.data(), m_LoginCode);
  return true;
}

// Continues loginServer once the probe has answered, with the code from the moment of the click
// and not what the field holds by now.
void DiscoveryPanelController::OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> record,
                                               const QString& code) {
  // Comes before the alert, so the controls are up to date while the modal message is open.
  ShowBusy();
  if (m_Window == nullptr) return;
  if (!found) {
    ShellAlerts::Alert alert;
    alert.informativeText = m_IPFindingWarning;
    ShellAlerts::ShowModal(alert);
    return;
  }
  // A typed receiver of an old version is refused by the login itself (code 12).
  if (NeedsCodeTyped(*record, code)) return;
  LoginWith(std::move(record), code);
}

// Derives three things from the check box and the busy state. Idle and ticked: address open, list
// closed. Idle and unticked: the reverse. Busy: both closed, and the check box as well.
void DiscoveryPanelController::EnableChoice() {
  const bool busy = Probing() || m_LoggingIn;
  const bool typed = enableIPButton->isChecked();
  // The receiver the probe or the login went to stays the one shown until it
  // answers: the list, the check box and the address are held meanwhile.
  enableIPButton->setEnabled(!busy);
  for (QLineEdit* octet : {lbIPFirstNumber, lbIPSecondNumber, lbIPThirdNumber, lbIPFourthNumber}) {
    octet->setEnabled(typed && !busy);
  }
  selectServer->setEnabled(!typed && !busy);
}

// Recomputes the controls from Probing() and m_LoggingIn and keeps no state of its own, so it has
// to be called after a change to either of them.
void DiscoveryPanelController::ShowBusy() {
  if (m_Window == nullptr) return;
  const bool busy = Probing() || m_LoggingIn;
  // Not the window's setEnable: that would disable Exit too.
  btnLogin->setEnabled(!busy);
  EnableChoice();
  if (QWidget* indicator = m_Window->BusyIndicator()) {
    indicator->setVisible(busy);
    // The indicator shares its place with Connect and has to be on top of it to be seen.
    if (busy) indicator->raise();
  }
}

// The common end of both roads. It completes the record, numbers the login and hands the record to
// the facade, which owns it from then on.
void DiscoveryPanelController::LoginWith(std::unique_ptr<BelongingsRecordApple> record, const QString& code) {
  record->setM_OwnerID(m_pSetting != nullptr ? m_pSetting->JoinerID() : QString());
  const bool withCode = GetRecordLoincode(record.get());
  // A receiver that needs no code gets an empty password, even if text was left in the field.
  record->setM_Password(withCode ? code : QString());
  // The answer comes back on the GUI thread and counts only while this controller
  // lives and the login was not abandoned (Exit, the window's close).
  const uint64_t number = ++m_LoginsStarted;
  *m_LoginCurrent = number;
  const std::weak_ptr<uint64_t> current = m_LoginCurrent;
  // Set and shown before StartLogin, so that even a very early answer finds the flag to clear.
  m_LoggingIn = true;
  ShowBusy();
  m_Facade->StartLogin(std::move(record), [this, current, number, withCode](int32_t result) {
    const std::shared_ptr<uint64_t> alive = current.lock();
    // Two cases end here: the controller is gone, or the number differs. If login 1 was abandoned
    // and login 2 started, the answer to 1 finds 2 stored and is dropped without ending the wait
    // for 2.
    if (alive == nullptr || *alive != number) return;
    *alive = 0;
    // Cleared before the message is shown, so the window is usable again behind it.
    m_LoggingIn = false;
    ShowBusy();
    ShowQVSErrorMessage(result, m_LoginErrors, withCode);
  });
}

// Acts as a switch: the first click starts the probe of the local network, a click while it runs
// stops it.
void DiscoveryPanelController::OnRefreshBtnClick() {
  if (m_Window == nullptr) return;
  if (m_DomainProbing) {
    m_Facade->StopProbeLanDomain();
    m_DomainProbing = false;
    m_btnRefresh->setEnabled(true);
    return;
  }
  // When the probe cannot start, flag and button stay as they are and the user can click again.
  if (!m_Facade->StartProbeLanDomain()) return;
  m_DomainProbing = true;
  // Closed until the scan reports its start; execStartRefreshSpinning then opens the button again
  // as the target of clicks on the spinner.
  m_btnRefresh->setEnabled(false);
}

void DiscoveryPanelController::StartRefreshSpinning() {
  PostToWindow(m_Window, [this](Window*) { execStartRefreshSpinning(); });
}

void DiscoveryPanelController::StopRefreshSpinning() {
  PostToWindow(m_Window, [this](Window*) { execStopRefreshSpinning(); });
}

void DiscoveryPanelController::execStartRefreshSpinning() {
  // The spinner replaces the refresh glyph rather than turning over it.
  m_btnRefresh->hide();
  m_cpiRefresh->show();
  m_cpiRefresh->raise();
  m_cpiRefresh->startAnimation();
  // Needed although the button is hidden: the spinner forwards its clicks to it, and a disabled
  // button would swallow the request to stop.
  m_btnRefresh->setEnabled(true);
}

void DiscoveryPanelController::execStopRefreshSpinning() {
  m_cpiRefresh->stopAnimation();
  // Also resets the flag when the sweep ends by itself; otherwise the next click would be taken as
  // a stop.
  m_DomainProbing = false;
  m_cpiRefresh->hide();
  m_btnRefresh->show();
  m_btnRefresh->setEnabled(true);
}

// Shows details of the receiver currently logged in to; without a login the fields are passed as
// empty strings. The dialog's controller is made on first use and kept until close.
void DiscoveryPanelController::imAbout_Click() {
  if (m_Window == nullptr) return;
  if (m_EditController == nullptr) m_EditController = std::make_unique<PeerPropertyEditController>();
  QVariantMap fields;
  const std::unique_ptr<BelongingsRecordApple> login = m_Facade->GetCurrentLoginRecord();
  fields.insert(QStringLiteral("Name"), login != nullptr ? login->m_Name() : QString());
  fields.insert(QStringLiteral("IP"), login != nullptr ? login->m_Address() : QString());
  // Empty until the login's receiver told its band.
  fields.insert(QStringLiteral("RadioBand"),
                login != nullptr && m_pSetting != nullptr ? m_pSetting->m_LoginRadioBand : QString());
  m_EditController->edit(fields, m_Window.data());
}

void DiscoveryPanelController::imMin_Click() {
  if (m_Window == nullptr) return;
  // The hide event that goes with minimising reaches PanelVisibleChange, so the scan pauses until
  // the window is back.
  m_Window->showMinimized();
}

// Serves both the Exit button and the window's close button. The shell is told first, then pending
// answers are given up, and the settings are saved before the application is asked to quit.
void DiscoveryPanelController::ExitApp() {
  // The same Exit as the panels': the windows go, waits still open end, no scan
  // starts again.
  if (m_Shell != nullptr) m_Shell->BeginExit();
  // Whatever the probe or the login still answers comes too late.
  if (m_Probe != nullptr) m_Probe->Abandon();
  AbandonLogin();
  if (m_pSetting != nullptr) AppSetting::SaveSetting(m_pSetting);
  ShellAlerts::QuitApplication(0);
}

}  // namespace qvui
