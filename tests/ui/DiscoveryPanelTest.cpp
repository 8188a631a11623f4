/*
 * Checks how a panel passes one enable flag down to child widgets, by building a small widget tree
 * and switching the flag off, off again and on.
 */
#include "ui/DiscoveryPanel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "ui/CustomShapeButton.h"
#include "ui/QtTestApp.h"

namespace {

class DiscoveryPanelTest : public uitest::QtTestApp {};

// The window's controls, in a visible and a hidden container, follow setEnable:
// once per change; the busy indicator shows while they are disabled.
TEST_F(DiscoveryPanelTest, SetEnableReachesTheControlsOfVisibleContainersOnly) {
  // Parent of the widgets made below, directly or through a box, so its destructor deletes them.
  DiscoveryPanel panel;
  auto* address = new QLineEdit(&panel);
  auto* connect = new CustomShapeButton(&panel);
  auto* label = new QLabel("Select Server", &panel);
  auto* box = new QWidget(&panel);
  auto* inBox = new QPushButton("Refresh", box);
  auto* notes = new QTextEdit(box);
  auto* hiddenBox = new QWidget(&panel);
  auto* inHiddenBox = new QPushButton("About", hiddenBox);
  hiddenBox->hide();
  auto* busy = new QProgressBar(&panel);
  busy->setRange(0, 0);
  // Starts hidden, so that finding it shown later proves the panel did it.
  busy->hide();
  panel.setBusyIndicator(busy);

  EXPECT_TRUE(panel.Enable());
  panel.setEnable(false);
  EXPECT_FALSE(panel.Enable());
  // The casts give the braced list a single element type.
  for (QWidget* control : {static_cast<QWidget*>(address), static_cast<QWidget*>(connect),
                           static_cast<QWidget*>(inBox), static_cast<QWidget*>(notes)}) {
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  }
  // Qt disables children along with their parent, so this also shows that the panel itself was not
  // disabled.
  EXPECT_TRUE(label->isEnabled()) << "a label is no control";
  EXPECT_TRUE(inHiddenBox->isEnabled()) << "a hidden container keeps its controls";
  // isHidden() is used because isVisible() stays false under a parent that is not shown.
  EXPECT_FALSE(busy->isHidden());

  // The same value again changes nothing, even what the code changed meanwhile.
  address->setEnabled(true);
  // Reapplying false would disable address again and fail the next check.
  panel.setEnable(false);
  EXPECT_TRUE(address->isEnabled());

  panel.setEnable(true);
  for (QWidget* control : {static_cast<QWidget*>(address), static_cast<QWidget*>(connect),
                           static_cast<QWidget*>(inBox), static_cast<QWidget*>(notes)}) {
    EXPECT_TRUE(control->isEnabled());
  }
  EXPECT_TRUE(busy->isHidden());
}

}  // namespace
