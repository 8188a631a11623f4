// A spinning busy indicator: twelve spokes around the centre, the brightest one
// stepping round while it animates (one step every 80 ms); stopped, it draws the
// spokes still. Showing and hiding is the owner's business (setVisible); with
// setAnimatedWhileShown the indicator also turns exactly while it is shown.
//
// Threading: the GUI thread only.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QSize>
#include <QWidget>

class QHideEvent;
class QPaintEvent;
class QShowEvent;
class QTimerEvent;

class BusyIndicator : public QWidget {
 public:
  static constexpr int kSpokes = 12;
  static constexpr int kStepMs = 80;

  explicit BusyIndicator(QWidget* parent = nullptr);
  ~BusyIndicator() override;

  // Starts or stops the turning; nothing when already so.
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return m_Timer.isActive(); }
  // The spoke drawn brightest, 0 .. kSpokes - 1; it advances while animating.
  int step() const { return m_Step; }

  // On: showing starts the animation and hiding stops it.
  void setAnimatedWhileShown(bool on);

  QColor color() const { return m_Color; }
  void setColor(const QColor& color);

  QSize sizeHint() const override { return QSize(24, 24); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool m_AnimatedWhileShown = false;
  QBasicTimer m_Timer;
  int m_Step = 0;
  QColor m_Color = Qt::white;
};
