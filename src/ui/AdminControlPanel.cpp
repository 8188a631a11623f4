/*
 * Builds the admin panel's window: its own button, table and labels are created here and laid out
 * together with the controls inherited from the common panel window. The constructor first
 * configures the new controls, then applies one table of frames and visibility in a loop. Nothing
 * here reacts to clicks or fills the attendee table; the accessors hand the controls to other code
 * for that.
 */
#include "ui/AdminControlPanel.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QTableView>

#include "ui/CustomShapeButton.h"

// The window definition: the skin's defaults, so that a panel without a skin file
// looks as one with an empty skin.
AdminControlPanel::AdminControlPanel(QWidget* parent)
    : ControlPanelWindow(QStringLiteral("AdminControlPanel"), QSize(640, 480), parent),
      m_imRefresh(NewButton(this, "imRefresh")),
      m_AttendeeList(new QTableView(this)),
      m_imJoinerPreview(NewLabel(this, "imJoinerPreview", QString())),
      m_lbConferenceModeLabel(NewLabel(this, "lbConferenceModeLabel", QStringLiteral("User List"))),
      m_lbUserList(NewLabel(this, "lbUserList", QStringLiteral("User List"))),
      m_lbJoinerCount(NewLabel(this, "lbJoinerCount", QString())) {
  m_AttendeeList->setObjectName(QStringLiteral("AttendeeList"));
  m_AttendeeList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_AttendeeList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_AttendeeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_AttendeeList->horizontalHeader()->hide();
  // The hidden header still sizes the columns, so stretching its last section makes the single
  // column fill the table's width.
  m_AttendeeList->horizontalHeader()->setStretchLastSection(true);
  m_AttendeeList->verticalHeader()->hide();
  m_imJoinerPreview->setAlignment(Qt::AlignCenter);
  lbLoginCode()->setText(QStringLiteral("1234"));
  for (QLabel* label : {m_lbConferenceModeLabel, m_lbUserList, m_lbJoinerCount, lbLoginCode()}) {
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
  }

  struct Place {
    QWidget* control;
    QRect frame;
    bool visible;
  };
  // Frames count from the window's top left corner: the close button at x 624, 16 wide, ends at
  // the right edge, 640, and the preview starts at x 165, where the attendee table ends.
  const Place places[] = {
      {imMute(), QRect(515, 368, 24, 24), true},
      {imStop(), QRect(189, 368, 24, 24), true},
      {imPlay(), QRect(165, 368, 24, 24), true},
      {m_imRefresh, QRect(213, 368, 24, 24), false},
      {imAnnotator(), QRect(455, 416, 48, 48), true},
      {imSetup(), QRect(503, 416, 48, 48), true},
      {imAbout(), QRect(592, 0, 16, 16), true},
      {imMin(), QRect(608, 0, 16, 16), true},
      {imClose(), QRect(624, 0, 16, 16), true},
      {imLogo(), QRect(300, 15, 180, 50), true},
      {m_lbConferenceModeLabel, QRect(31, 56, 100, 32), true},
      {lbLoginCode(), QRect(542, 424, 150, 60), true},
      {m_lbUserList, QRect(31, 56, 100, 32), true},
      {m_AttendeeList, QRect(0, 115, 165, 335), true},
      {m_lbJoinerCount, QRect(31, 56, 100, 32), true},
      {VolumeSlider(), QRect(542, 375, 80, 21), true},
      {m_imJoinerPreview, QRect(165, 65, 475, 295), true},
  };
  for (const Place& place : places) {
    place.control->setGeometry(place.frame);
    place.control->setVisible(place.visible);
  }
  // The button is also hidden above, so offering the refresh takes both showing and enabling it.
  m_imRefresh->setEnabled(false);
}

AdminControlPanel::~AdminControlPanel() = default;

// The header only forward-declares QTableView; converting it to its base class needs the full type
// included here.
QAbstractScrollArea* AdminControlPanel::AttendeeListView() const { return m_AttendeeList; }
