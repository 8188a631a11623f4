// The admin panel's scene controller (conference control with the admin role):
// the admin panel's images and backgrounds, the administrator's conference items;
// while an attendee presents (the panel's presenter) play hides and the stop
// button and playing background show. A repeated scene code is ignored even right
// after Engage (the reset to the none scene then waits for a different code).
//
// Threading: the GUI thread only.
#pragma once

#include "ui/PanelSceneKit.h"

class ConferenceAdmSceneController4AdmPanel final : public AdminPanelSceneController,
                                                    public PanelSceneKit {
 public:
  explicit ConferenceAdmSceneController4AdmPanel(ScenePanel* panel);
  ~ConferenceAdmSceneController4AdmPanel() override;

 protected:
  void SetupStateNone() override;
  void SetupStateRunning() override;
  void SetupStateSuspend() override;
};
