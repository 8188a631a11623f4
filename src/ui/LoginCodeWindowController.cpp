/*
 * Runs the login-code dialog: builds the window on demand, lays it out from skin rows, and turns
 * button clicks into status changes its owner listens to. PanelWindow is the gateway: it calls
 * LoadWindow when there is no window, while the layout, tool tip and close paths read m_BasicPanel
 * directly and do nothing without one. Clicks reach btnOK_Click or imClose_Click, and both answer
 * through setFlowStatus. The owner then reads LoginCode, and must do so before close, which
 * destroys the field along with the window.
 */
#include "ui/LoginCodeWindowController.h"

#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QVariantList>

#include "app/AppSetting.h"
#include "base/Logging.h"
#include "ui/CustomShapeButton.h"
#include "ui/InputWindowKeys.h"
#include "ui/LoginCodeWindow.h"
#include "ui/LoginErrorAlert.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

// Defined here so that the header needs no login error types; the constructor allocates it, so
// m_ErrorTexts is never null.
struct LoginCodeWindowController::ErrorTexts {
  LoginErrorTexts texts;
};

namespace {

// A control of the dialog: visible unless the skin says otherwise, and placed
// only then; every control's default frame is the skin's one default.
SkinRow Row(const QString& section, QWidget* control) {
  SkinRow row;
  row.section = section;
  row.control = control;
  row.frame = QRect(310, 14, 33, 33);
  return row;
}

}  // namespace

LoginCodeWindowController::LoginCodeWindowController(const QString& windowName)
    : m_WindowName(windowName), m_ErrorTexts(std::make_unique<ErrorTexts>()) {}

// Defaulted here, where ErrorTexts and LoginCodeWindow are complete types, as their unique_ptr
// members need for deletion.
LoginCodeWindowController::~LoginCodeWindowController() = default;

// Null before the first need and after close; unlike PanelWindow, it never builds the window.
ShellWindow* LoginCodeWindowController::window() { return m_BasicPanel.get(); }

void LoginCodeWindowController::showWindow() {
  LoginCodeWindow* const dialog = PanelWindow();
  qvui::TakeKeyboard(dialog, dialog->imLoginCode());
}

// Destroys the window and the typed code with it, so pointers taken from the control accessors
// dangle afterwards. The next PanelWindow call builds and lays out a fresh window. A second close
// does nothing.
void LoginCodeWindowController::close() {
  if (m_BasicPanel == nullptr) return;
  m_BasicPanel->hide();
  m_BasicPanel.reset();
}

LoginCodeWindow* LoginCodeWindowController::PanelWindow() {
  if (m_BasicPanel == nullptr) LoadWindow();
  return m_BasicPanel.get();
}

// An empty result can mean either no window or an empty field.
QString LoginCodeWindowController::LoginCode() const {
  return m_BasicPanel != nullptr ? m_BasicPanel->imLoginCode()->text() : QString();
}

void LoginCodeWindowController::setLoginCode(const QString& code) { PanelWindow()->imLoginCode()->setText(code); }

// Leaves the window open and the code in place, so the owner can read it while handling kConfirmed
// and hides or closes the window itself. From idle, the handlers see 0 to 2, then 2 to 0. Nothing
// here touches the window after the first raise, so a handler may already have closed it.
void LoginCodeWindowController::btnOK_Click() {
  setFlowStatus(kConfirmed);
  setFlowStatus(kIdle);
}

// The field is cleared and the window hidden before the raise, because a handler of kClosed may
// destroy the window and leave |dialog| dangling.
void LoginCodeWindowController::imClose_Click() {
  LoginCodeWindow* const dialog = PanelWindow();
  dialog->imLoginCode()->clear();
  dialog->hide();
  setFlowStatus(kClosed);
  setFlowStatus(kIdle);
}

void LoginCodeWindowController::setFlowStatus(int32_t status) {
  if (status == m_FlowStatus) return;
  // Empty when no shared_ptr owns the controller. Taken before the raise, so that a handler
  // dropping the last reference does not destroy the members used below.
  const GuiHold<LoginCodeWindowController> hold(weak_from_this().lock());
  const int32_t old = m_FlowStatus;
  // Stored before the raise: a handler that reads FlowStatus sees the new value, and a nested
  // setFlowStatus compares against it. If a handler of kConfirmed sets kIdle itself, the closing
  // kIdle of btnOK_Click is then unchanged and raises nothing.
  m_FlowStatus = status;
  const GuiLoopWaits::Scope raising(m_Waits);
  m_FlowStatusChanged.Raise(QVariantList{QVariant::fromValue(this), QVariant(old), QVariant(status)});
}

// The leading :: selects the free function, which this member's name hides. |codeSent| keeps its
// default of true, so code 4 shows the authentication text, not the refusal.
void LoginCodeWindowController::ShowQVSErrorMessage(int code) { ::ShowQVSErrorMessage(code, m_ErrorTexts->texts); }

void LoginCodeWindowController::ResetLanguage() {
  // A pass that ends early (no file, a broken one) applies no row: the texts of
  // the last pass stay.
  TextWindow table;
  table.section = QStringLiteral("DiscoveryForm");
  // The rows write straight into m_ErrorTexts, so no window is needed for this pass.
  table.rows = LoginErrorTextRows(&m_ErrorTexts->texts);
  ::ResetLanguage(table);
}

void LoginCodeWindowController::ResetToolTips() {
  LoginCodeWindow* const dialog = m_BasicPanel.get();
  if (dialog == nullptr) return;
  TextWindow table;
  table.section = QStringLiteral("DiscoveryForm");
  table.rows = {TextRowOf("TOOLTIP_CLOSE_WINDOW", "TIP_CLOSE_WINDOW", "Close", ToolTipTo(dialog->ButtonExit()))};
  ::ResetLanguage(table);
}

// Reads m_BasicPanel instead of calling PanelWindow, so an early call does not create a window as
// a side effect.
void LoginCodeWindowController::InitLayout() {
  LoginCodeWindow* const dialog = m_BasicPanel.get();
  if (dialog == nullptr) return;
  SkinWindow table;
  table.backgroundSection = QStringLiteral("LoginCodeWindow_Background");
  table.size = QSize(356, 178);
  table.backgroundImage = QStringLiteral("UI/Default/LoginCodeWindow/LoginCodeWindow_bg.png");
  // Visible from its own section, geometry from the pairing window's.
  SkinRow close = Row(QStringLiteral("LoginCodeWindow_CloseButton"), dialog->ButtonExit());
  close.image = QStringLiteral("UI/Default/LoginCodeWindow/Exit");
  close.geometrySection = QStringLiteral("PairingWindow_CloseButton");
  // The colour always (white when missing), its alpha from "LoginCode".
  SkinRow caption = Row(QStringLiteral("LoginCodeWindow_LoginCodeLabel"), dialog->lbLoginCode());
  caption.flags = kSkinTextColour;
  caption.alphaSection = QStringLiteral("LoginCode");
  SkinRow ok = Row(QStringLiteral("LoginCodeWindow_OKButton"), dialog->ButtonOk());
  ok.image = QStringLiteral("UI/Default/LoginCodeWindow/Button");
  table.rows = {close, caption, Row(QStringLiteral("LoginCodeWindow_LoginCode"), dialog->imLoginCode()), ok};
  ::InitLayout(dialog, table);
  LOG(LS_INFO) << "PairingWindow TotalHeight = " << dialog->height();
}

// This accessor and the three after it build the window when there is none, so the result is not
// null.
CustomShapeButton* LoginCodeWindowController::ButtonOk() { return PanelWindow()->ButtonOk(); }

CustomShapeButton* LoginCodeWindowController::ButtonExit() { return PanelWindow()->ButtonExit(); }

QLineEdit* LoginCodeWindowController::imLoginCode() { return PanelWindow()->imLoginCode(); }

QLabel* LoginCodeWindowController::lbLoginCode() { return PanelWindow()->lbLoginCode(); }

void LoginCodeWindowController::LoadWindow() {
  LOG(LS_INFO) << "load window " << m_WindowName.toStdString();
  // Stored before InitLayout and ResetToolTips run, since both return at once while m_BasicPanel
  // is null.
  m_BasicPanel = std::make_unique<LoginCodeWindow>();
  LoginCodeWindow* const dialog = m_BasicPanel.get();
  // The dialog is the connection's context, so the lambdas holding |this| are disconnected when
  // the window goes, which is no later than the controller.
  QObject::connect(dialog->ButtonOk(), &QAbstractButton::clicked, dialog, [this] { btnOK_Click(); });
  QObject::connect(dialog->ButtonExit(), &QAbstractButton::clicked, dialog, [this] { imClose_Click(); });
  // Return plays, Escape closes.
  qvui::BindInputKeys(dialog, dialog->ButtonOk(), dialog->ButtonExit());
  InitLayout();
  ResetToolTips();
  m_pSetting = AppSetting::defaultSetting();
}
