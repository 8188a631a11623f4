// The admin control panel's window ("AdminControlPanel", 640 x 480): the common
// panel controls plus the preview refresh button, the attendee table
// `AttendeeList` (a one-column table view; it is its own scroll view, offered
// also as `AttendeeListView`), the joiner preview `imJoinerPreview` (an image
// label) and the labels of the conference mode, the user list and the joiner
// count. Labels show plain text.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/ControlPanelWindow.h"

class QAbstractScrollArea;
class QTableView;

class AdminControlPanel : public ControlPanelWindow {
 public:
  explicit AdminControlPanel(QWidget* parent = nullptr);
  ~AdminControlPanel() override;

  CustomShapeButton* imRefresh() const { return m_imRefresh; }
  QTableView* AttendeeList() const { return m_AttendeeList; }
  QAbstractScrollArea* AttendeeListView() const;
  QLabel* imJoinerPreview() const { return m_imJoinerPreview; }
  QLabel* lbConferenceModeLabel() const { return m_lbConferenceModeLabel; }
  QLabel* lbUserList() const { return m_lbUserList; }
  QLabel* lbJoinerCount() const { return m_lbJoinerCount; }

 private:
  CustomShapeButton* m_imRefresh;
  QTableView* m_AttendeeList;
  QLabel* m_imJoinerPreview;
  QLabel* m_lbConferenceModeLabel;
  QLabel* m_lbUserList;
  QLabel* m_lbJoinerCount;
};
