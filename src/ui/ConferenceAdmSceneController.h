// The basic panel's scene controller in conference control with the admin role:
// the attendee list instead of the presenter labels, the conference items of an
// administrator, and while an attendee presents (the panel's presenter) only the
// play button hides.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/PanelSceneKit.h"

class ConferenceAdmSceneController final : public BasicPanelSceneController, public PanelSceneKit {
 public:
  // Follows the settings' resolution type until destroyed.
  explicit ConferenceAdmSceneController(ScenePanel* panel);
  ~ConferenceAdmSceneController() override;

 protected:
  void SetupStateNone() override;
  void SetupStateRunning() override;
  void SetupStateSuspend() override;
};
