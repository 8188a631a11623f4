// The basic panel's scene controller in conference control without the admin
// role: the joiner cannot start (play hidden and disabled when idle), has no
// receiver-output, web or conference items, and keeps the settings item.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/PanelSceneKit.h"

class ConferenceJoinerSceneController final : public BasicPanelSceneController,
                                              public PanelSceneKit {
 public:
  // Listens to the settings' resolution type (and ignores it) until destroyed.
  explicit ConferenceJoinerSceneController(ScenePanel* panel);
  ~ConferenceJoinerSceneController() override;

 protected:
  void SetupStateNone() override;
  void SetupStateRunning() override;
  void SetupStateSuspend() override;
};
