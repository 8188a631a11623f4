// Clicks and typing as a person makes them on a window. With an input injector
// (Qt on the test's Xvfb) the click goes through the X server (XTest) and arrives
// later, through the event loop; without one (Qt offscreen, where no X server sees
// the windows) the same press and release are delivered to the widget as Qt mouse
// events, at once.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "platform/InputInjector.h"

namespace uitest {

// A left click in the middle of |widget|, which must be shown and enabled.
inline void ClickWidget(InputInjector* injector, QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->objectName().toStdString();
  const QPoint local = widget->rect().center();
  const QPoint at = widget->mapToGlobal(local);
  if (injector != nullptr) {
    ASSERT_EQ(injector->MovePointer(at.x(), at.y(), InputInjector::kMoved), InputOutcome::kDone);
    ASSERT_EQ(injector->Button(InputInjector::kLeftButton, true, at.x(), at.y(), 1), InputOutcome::kDone);
    ASSERT_EQ(injector->Button(InputInjector::kLeftButton, false, at.x(), at.y(), 1), InputOutcome::kDone);
    return;
  }
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), QPointF(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Types an IPv4 address into the discovery window's four octet fields, checking
// its IP box first with a click. |wait| turns the event loop until its predicate
// holds (false at its bound). Connect probes a typed address through the LAN
// domain: a test types it once the system object has that domain (DomainHandle),
// or the probe is refused.
inline void TypeDiscoveryAddress(InputInjector* injector, QWidget* panel, const QStringList& octets,
                                 const std::function<bool(const std::function<bool()>&)>& wait) {
  ASSERT_NE(panel, nullptr);
  auto* check = panel->findChild<QCheckBox*>(QStringLiteral("enableIPButton"));
  ASSERT_NE(check, nullptr);
  if (!check->isChecked()) {
    ASSERT_NO_FATAL_FAILURE(ClickWidget(injector, check));
  }
  ASSERT_TRUE(wait([&] { return check->isChecked(); }));
  const char* names[] = {"lbIPFirstNumber", "lbIPSecondNumber", "lbIPThirdNumber", "lbIPFourthNumber"};
  for (int i = 0; i < 4; ++i) {
    auto* field = panel->findChild<QLineEdit*>(QLatin1String(names[i]));
    ASSERT_NE(field, nullptr) << names[i];
    ASSERT_TRUE(field->isEnabled()) << names[i];
    field->setText(octets.value(i));
  }
}

}  // namespace uitest
