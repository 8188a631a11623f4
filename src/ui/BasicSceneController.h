// The basic panel's scene controller in normal control (control mode 0): play,
// pause and stop on this client's own feature, the connection logo or the
// playing background, and the setup menu by the panel's switches. Its none
// scene also orders out the preparation windows.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/PanelSceneKit.h"

class BasicSceneController final : public BasicPanelSceneController, public PanelSceneKit {
 public:
  // Follows the settings' resolution type until destroyed.
  explicit BasicSceneController(ScenePanel* panel);
  ~BasicSceneController() override;

 protected:
  void SetupStateNone() override;
  void SetupStateRunning() override;
  void SetupStateSuspend() override;
};
