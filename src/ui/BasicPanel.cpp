/*
 * Builds the basic panel's fixed layout: it creates the controls this panel adds, then places and
 * shows or hides them together with those inherited from ControlPanelWindow. The new controls are
 * children of the panel, so Qt deletes them with it and the destructor has nothing to free.
 */
#include "ui/BasicPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "ui/CustomShapeButton.h"

// The window definition: the skin's defaults, so that a panel without a skin file
// looks as one with an empty skin.
BasicPanel::BasicPanel(QWidget* parent)
    : ControlPanelWindow(QStringLiteral("BasicControlPanel"), QSize(350, 80), parent),
      m_imConnectStatus(NewButton(this, "imConnectStatus")),
      m_imVolumeUp(NewButton(this, "imVolumeUp")),
      m_imVolumeDown(NewButton(this, "imVolumeDown")),
      m_imConference(NewButton(this, "imConference")),
      m_AttendeeList(new QComboBox(this)),
      m_lbPresenter(NewLabel(this, "lbPresenter")),
      m_lbPresenterName(NewLabel(this, "lbPresenterName")) {
  m_AttendeeList->setObjectName(QStringLiteral("AttendeeList"));
  m_imConference->setToolTip(QStringLiteral("Conference"));
  m_lbPresenter->setText(QStringLiteral("Presenter:"));

  struct Place {
    QWidget* control;
    QRect frame;
    bool visible;
  };
  // Some frames coincide on purpose of the visibility column: the annotator and conference buttons
  // share (124, 21), the close button and logo share (295, 0), and only the first of each pair
  // starts visible. Showing the second means hiding or moving the first, or they overlap.
  const Place places[] = {
      {m_imConnectStatus, QRect(314, 100, 80, 80), false},
      {imMute(), QRect(217, 49, 19, 15), true},
      {m_imVolumeUp, QRect(178, 35, 32, 32), false},
      {m_imVolumeDown, QRect(213, 35, 32, 32), false},
      {imStop(), QRect(79, 21, 40, 39), true},
      {imPlay(), QRect(13, 11, 58, 58), true},
      {imAnnotator(), QRect(124, 21, 40, 39), true},
      {m_imConference, QRect(124, 21, 40, 39), false},
      {imSetup(), QRect(169, 21, 40, 39), true},
      {imAbout(), QRect(255, 0, 19, 15), true},
      {imMin(), QRect(275, 0, 19, 15), true},
      {imClose(), QRect(295, 0, 19, 15), true},
      {imLogo(), QRect(295, 0, 19, 15), false},
      {lbLoginCode(), QRect(220, 20, 100, 30), false},
      {m_AttendeeList, QRect(120, 0, 125, 20), false},
      {VolumeSlider(), QRect(237, 49, 80, 20), true},
      // The presenter labels share the attendee list's row.
      {m_lbPresenter, QRect(120, 0, 60, 20), false},
      {m_lbPresenterName, QRect(180, 0, 110, 20), false},
  };
  for (const Place& place : places) {
    place.control->setGeometry(place.frame);
    // A child made visible here appears only once the panel itself is shown.
    place.control->setVisible(place.visible);
  }
  // The conference button starts both hidden and disabled, so showing it alone doesn't make it
  // clickable.
  m_imConference->setEnabled(false);
}

BasicPanel::~BasicPanel() = default;
