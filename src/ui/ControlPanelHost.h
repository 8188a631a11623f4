// What a control panel's helpers (its receiver output settings, display-mode
// menus and conference menus) may ask of the panel that owns them: the window
// and its texts and switches, the error alert and the button looks, the posts to
// the local core, the command assistant and the waited receiver commands.
//
// Lifetime: the panel owns its helpers, so the reference they are given at
// construction is good for their whole life. A helper that turns the GUI loop
// holds the panel through the wait (HoldPanel) and re-checks it after
// (WatchPanel): when the panel went, the helper went with it and returns at once.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "app/FacadeSelectors.h"
#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"

class ControlPanelWindow;
class OVCScreenMirror;
class PBCCommandAssistant;
struct PanelSwitches;
struct PanelTexts;

namespace qvui {

class ControlPanelCore;

class ControlPanelHost {
 public:
  // The window; null before it is made and after it went.
  virtual ControlPanelWindow* Window() const = 0;
  // The window, made when needed; null when it cannot be made.
  virtual ControlPanelWindow* Load() = 0;
  virtual const PanelSwitches& Switches() const = 0;
  virtual const PanelTexts& Texts() const = 0;
  // The feature object the shell handed over; null before.
  virtual const std::shared_ptr<OVCScreenMirror>& ScreenMirror() const = 0;
  // The current login record's version; 0 without one.
  virtual uint32_t LoginVersion() const = 0;
  virtual bool IsBrisola() const = 0;
  // Shows a command's failure (nothing for 0 and for codes that need no alert).
  virtual void ShowOVCError(int32_t code) = 0;
  // This client is leaving the admin role: what only the administrator sees (the
  // chosen attendee's preview) ends now, before the receiver is asked.
  virtual void LeavingAdminRole() = 0;
  virtual void SetButtonState(const char* outlet, int32_t state) = 0;
  // Posts {"VALUE": value} to the local core under |name|.
  virtual void Post(const char* name, const QVariant& value) = 0;
  virtual PBCCommandAssistant& CommandAssistant() = 0;
  // A receiver command issued and waited for, the panel held through the wait;
  // -10 and *gone set when the panel went during it (touch nothing then).
  virtual int32_t IssueWaited(const QString& cmd, const QVariantMap& arg, TwoObjectSelector onAnswer,
                              bool* gone) = 0;
  // Tells whether the panel still lives after a wait.
  virtual LivenessToken<ControlPanelCore>::Handle WatchPanel() const = 0;
  // Holds the panel (when it is shared-owned) until the hold's scope ends.
  virtual GuiHold<ControlPanelHost> HoldPanel() = 0;

 protected:
  ~ControlPanelHost() = default;
};

}  // namespace qvui
