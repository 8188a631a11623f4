#include "ui/SystemPreparationPanel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QColor>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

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

// A small spinning busy indicator: twelve spokes, the brightest one moving on
// with each tick; it turns until stopped, hidden or not.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent), m_Timer(this) {
    m_Timer.setInterval(kTickMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] {
      m_Step = (m_Step + 1) % kSpokes;
      update();
    });
  }
  void startAnimation() { m_Timer.start(); }
  void stopAnimation() { m_Timer.stop(); }
  bool isAnimating() const { return m_Timer.isActive(); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(Qt::white);
    pen.setWidthF(side / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
      const int age = (m_Step - spoke + kSpokes) % kSpokes;
      QColor colour(Qt::white);
      colour.setAlphaF(1.0 - static_cast<double>(age) / kSpokes);
      pen.setColor(colour);
      painter.setPen(pen);
      painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
      painter.rotate(360.0 / kSpokes);
    }
  }

 private:
  static constexpr int kSpokes = 12;
  static constexpr int kTickMs = 80;
  QTimer m_Timer;
  int m_Step = 0;
};

}  // namespace

SystemPreparationPanel::SystemPreparationPanel(QWidget* parent)
    : ShellBorderlessWindow(parent),
      m_imCompanyLogo(new CustomShapeButton(this)),
      m_lbProductName(new QLabel(this)),
      m_message(new QLabel(this)),
      m_imCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_Busy(new Spinner(this)) {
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

void SystemPreparationPanel::StartBusyIndicator() { static_cast<Spinner*>(m_Busy)->startAnimation(); }

SystemPreparationPanel::~SystemPreparationPanel() = default;

bool SystemPreparationPanel::BusyIndicatorAnimating() const {
  return static_cast<const Spinner*>(m_Busy)->isAnimating();
}

void SystemPreparationPanel::resizeEvent(QResizeEvent* event) {
  ShellBorderlessWindow::resizeEvent(event);
  PlaceCornerControls();
}

void SystemPreparationPanel::PlaceCornerControls() {
  m_Busy->setGeometry(kBusyLeft, height() - kBusyFromBottom, kBusySize, kBusySize);
  m_imCancel->setGeometry(width() - kCancelWidth - kCancelMargin,
                          height() - kCancelHeight - kCancelMargin, kCancelWidth, kCancelHeight);
}
