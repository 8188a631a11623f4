// Counts the paint events a widget gets: a window whose loop is blocked gets none.
//
// Threading: the GUI thread only.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace uitest {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return false;
  }
  int paints() const { return paints_; }

 private:
  int paints_ = 0;
};

}  // namespace uitest
