/*
 * Builds the waiting panel on first need and gives the shell its window, message and cancel state.
 * Calls that need a widget go through PanelWindow, which loads the panel; window, message, close
 * and InitLayout work only on one that exists. Loading wires the cancel button, lays out the
 * controls from the skin and starts the busy indicator. close destroys the panel, so a later call
 * builds a new one, while the cancel state stays with the controller.
 */
#include "ui/SystemPreparationPanelController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QVariantList>

#include "app/LoginErrorText.h"
#include "app/ShellAlerts.h"
#include "base/Logging.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/SystemPreparationPanel.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

namespace qvui {

namespace {

// A control of the panel: hidden unless the skin says "Visible", placed whatever
// "Visible" says.
SkinRow Row(const QString& section, QWidget* control, const QRect& frame) {
  SkinRow row;
  row.section = section;
  row.control = control;
  row.visible = false;
  row.frame = frame;
  row.flags = kSkinGeometryWhenHidden | kSkinVisibleShows;
  return row;
}

}  // namespace

SystemPreparationPanelController::SystemPreparationPanelController(const QString& windowName)
    : m_WindowName(windowName) {}

SystemPreparationPanelController::~SystemPreparationPanelController() = default;

ShellWindow* SystemPreparationPanelController::window() { return m_BasicPanel.get(); }

void SystemPreparationPanelController::showWindow() { PanelWindow()->show(); }

void SystemPreparationPanelController::close() {
  if (m_BasicPanel == nullptr) return;
  m_BasicPanel->hide();
  m_BasicPanel.reset();
}

QString SystemPreparationPanelController::message() const {
  return m_BasicPanel != nullptr ? m_BasicPanel->message()->text() : QString();
}

void SystemPreparationPanelController::setMessage(const QString& message) {
  QLabel* const field = messageField();
  field->setText(message);
  // The shell writes its steps while it blocks the loop; show each at once.
  if (field->isVisible()) field->repaint();
}

SystemPreparationPanel* SystemPreparationPanelController::PanelWindow() {
  if (m_BasicPanel == nullptr) LoadWindow();
  return m_BasicPanel.get();
}

QLabel* SystemPreparationPanelController::messageField() { return PanelWindow()->message(); }

void SystemPreparationPanelController::setIsCancel(bool cancel) {
  if (cancel == m_isCancel) return;
  const bool old = m_isCancel;
  // Stored before the event is raised, so a handler that reads isCancel sees the new value, and
  // one that sets the same value again returns at once.
  m_isCancel = cancel;
  // The pointer is stored under the shell's abstract class, which is the type a handler has to ask
  // the QVariant for.
  m_isCancelChanged.Raise(QVariantList{
      QVariant::fromValue(static_cast<::SystemPreparationPanelController*>(this)), QVariant(old),
      QVariant(cancel)});
}

void SystemPreparationPanelController::Cancel_click() { setIsCancel(true); }

void SystemPreparationPanelController::setHiddenWidget() {
  SystemPreparationPanel* const panel = PanelWindow();
  panel->imCompanyLogo()->hide();
  panel->m_BusyIndicator()->hide();
  panel->lbProductName()->hide();
  panel->imCancel()->hide();
}

void SystemPreparationPanelController::reSetWindow(const QImage& image, int width, int height,
                                                   int productNameWidth, int productNameHeight,
                                                   int productNamePosition_x,
                                                   int productNamePosition_y) {
  SystemPreparationPanel* const panel = PanelWindow();
  // The panel's resizeEvent moves the corner controls along: at 300 x 200 the cancel button goes
  // to x 300 - 80 - 10 = 210, y 200 - 26 - 10 = 164.
  panel->resize(width, height);
  if (!image.isNull()) panel->setBackgroundImage(image);
  QLabel* const field = panel->message();
  field->setGeometry(productNamePosition_x, productNamePosition_y, productNameWidth, productNameHeight);
  QPalette palette = field->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  field->setPalette(palette);
}

QString SystemPreparationPanelController::ErrorText(int code) { return LoginErrorText(code); }

void SystemPreparationPanelController::ShowQVSErrorMessage(int code) {
  if (code == 0) return;
  ShellAlerts::Alert alert;
  alert.messageText = QStringLiteral("Connection Error");
  alert.informativeText = ErrorText(code);
  ShellAlerts::ShowModal(alert);
}

void SystemPreparationPanelController::InitLayout() {
  // Read directly, not through PanelWindow, so that a layout call without a panel does not create
  // one.
  SystemPreparationPanel* const panel = m_BasicPanel.get();
  if (panel == nullptr) return;
  SkinWindow table;
  table.backgroundSection = QStringLiteral("DiscoveryPanel_Background");
  table.size = QSize(350, 150);
  table.backgroundImage = QStringLiteral("UI/Default/DiscoveryPanel_Background.png");
  table.backgroundColour = true;
  SkinRow logo = Row(QStringLiteral("Company"), panel->imCompanyLogo(), QRect(10, 4, 113, 30));
  logo.image = QStringLiteral("UI/Default/Company_logo_name");
  SkinRow productName = Row(QStringLiteral("ProductName"), panel->lbProductName(), QRect(135, 7, 194, 25));
  productName.flags |= kSkinTitle | kSkinFontSize;
  productName.fontSize = 14;
  SkinRow text = Row(QStringLiteral("Message"), panel->message(), QRect(95, 100, 210, 68));
  text.flags |= kSkinTitle;
  // The busy indicator and the cancel button have no row, as the panel places them itself: at a
  // height of 150 they sit at y 150 - 92 = 58 and 150 - 36 = 114.
  table.rows = {logo, productName, text};
  ::InitLayout(panel, table);
}

CustomShapeButton* SystemPreparationPanelController::imCompanyLogo() { return PanelWindow()->imCompanyLogo(); }

QLabel* SystemPreparationPanelController::lbProductName() { return PanelWindow()->lbProductName(); }

BusyIndicator* SystemPreparationPanelController::m_BusyIndicator() { return PanelWindow()->m_BusyIndicator(); }

QAbstractButton* SystemPreparationPanelController::imCancel() { return PanelWindow()->imCancel(); }

void SystemPreparationPanelController::LoadWindow() {
  LOG(LS_INFO) << "load window " << m_WindowName.toStdString();
  // Must be set before the rest: InitLayout reads it, and imCompanyLogo below goes through
  // PanelWindow, which would load a second time, and so on without end, if it were still null.
  m_BasicPanel = std::make_unique<SystemPreparationPanel>();
  // With the panel as context the connection ends with it; the captured controller owns the panel
  // and so outlives it.
  QObject::connect(m_BasicPanel->imCancel(), &QAbstractButton::clicked, m_BasicPanel.get(),
                   [this] { Cancel_click(); });
  ReadFeatureSet();
  InitLayout();
  // The logo's tool tip: the product's name, as the discovery window writes it.
  TextWindow tips;
  tips.section = QStringLiteral("DiscoveryForm");
  tips.rows = {TextRowOf("TOOLTIP_LOGO", "QV_PRODUCT_NAME", "QV presenter", ToolTipTo(imCompanyLogo()))};
  ::ResetLanguage(tips);
  m_BasicPanel->StartBusyIndicator();
}

}  // namespace qvui
