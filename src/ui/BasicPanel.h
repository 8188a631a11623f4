// The basic control panel's window ("BasicControlPanel", 350 x 80): the common
// panel controls plus the connection logo, the volume steps, the conference
// button, the attendee combo box `AttendeeList` (one joiner id per item) and the
// presenter labels. Labels show plain text.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/ControlPanelWindow.h"

class QComboBox;

class BasicPanel : public ControlPanelWindow {
 public:
  explicit BasicPanel(QWidget* parent = nullptr);
  ~BasicPanel() override;

  CustomShapeButton* imConnectStatus() const { return m_imConnectStatus; }
  CustomShapeButton* imVolumeUp() const { return m_imVolumeUp; }
  CustomShapeButton* imVolumeDown() const { return m_imVolumeDown; }
  CustomShapeButton* imConference() const { return m_imConference; }
  QComboBox* AttendeeList() const { return m_AttendeeList; }
  QLabel* lbPresenter() const { return m_lbPresenter; }
  QLabel* lbPresenterName() const { return m_lbPresenterName; }

 private:
  CustomShapeButton* m_imConnectStatus;
  CustomShapeButton* m_imVolumeUp;
  CustomShapeButton* m_imVolumeDown;
  CustomShapeButton* m_imConference;
  QComboBox* m_AttendeeList;
  QLabel* m_lbPresenter;
  QLabel* m_lbPresenterName;
};
