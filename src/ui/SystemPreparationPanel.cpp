#include "ui/SystemPreparationPanel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"

namespace {

// The window definition's frames; the skin moves the logo, the product name and
// the message. The busy indicator and the cancel button keep their places
// measured from the bottom corners, so a taller or shorter skin keeps them inside.
constexpr int kWidth = 350;
constexpr int kHeight = 210;
constexpr int kBusySize = 32;
constexpr int kBusyLeft = 40;
constexpr int kBusyFromBottom = 92;
constexpr int kCancelWidth = 80;
constexpr int kCancelHeight = 26;
constexpr int kCancelMargin = 10;

}  // namespace

SystemPreparationPanel::SystemPreparationPanel(QWidget* parent)
    : ShellWindowWidget<BorderlessWindow>(parent),
      m_imCompanyLogo(new CustomShapeButton(this)),
      m_lbProductName(new QLabel(this)),
      m_message(new QLabel(this)),
      m_imCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_Busy(new BusyIndicator(this)) {
  setObjectName(QStringLiteral("m_BasicPanel"));
  resize(kWidth, kHeight);

  m_imCompanyLogo->setObjectName(QStringLiteral("imCompanyLogo"));
  m_imCompanyLogo->setGeometry(10, 4, 113, 30);
  m_imCompanyLogo->setFocusPolicy(Qt::NoFocus);

  m_lbProductName->setObjectName(QStringLiteral("lbProductName"));
  m_lbProductName->setTextFormat(Qt::PlainText);
  m_lbProductName->setText(QStringLiteral("Orvacast"));
  m_lbProductName->setGeometry(135, 7, 194, 25);

  // Callers write progress texts of a line or a few; they wrap in the field.
  m_message->setObjectName(QStringLiteral("message"));
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_message->setText(QStringLiteral("AP Changing..."));
  m_message->setGeometry(95, 100, 210, 68);
  QPalette palette = m_message->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  m_message->setPalette(palette);

  m_imCancel->setObjectName(QStringLiteral("imCancel"));
  m_Busy->setObjectName(QStringLiteral("m_BusyIndicator"));
  PlaceCornerControls();
}

void SystemPreparationPanel::StartBusyIndicator() { m_Busy->startAnimation(); }

SystemPreparationPanel::~SystemPreparationPanel() = default;

bool SystemPreparationPanel::BusyIndicatorAnimating() const {
  return m_Busy->isAnimating();
}

void SystemPreparationPanel::resizeEvent(QResizeEvent* event) {
  BorderlessWindow::resizeEvent(event);
  PlaceCornerControls();
}

void SystemPreparationPanel::PlaceCornerControls() {
  m_Busy->setGeometry(kBusyLeft, height() - kBusyFromBottom, kBusySize, kBusySize);
  m_imCancel->setGeometry(width() - kCancelWidth - kCancelMargin,
                          height() - kCancelHeight - kCancelMargin, kCancelWidth, kCancelHeight);
}
