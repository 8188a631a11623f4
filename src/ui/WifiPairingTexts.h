// What the Wi-Fi pairing window loads from its resources when it awakes, and the
// three passes that load it, run in this order: ResetLanguage (alert, question
// and progress-box texts), InitLayout (size, background, control geometry and
// images from the skin file), ReadFeatureSet (the two function switches).
//
// Files: "UI/Default/FeatureSet.dat" (control keys, section "Functions"), the
// current language's file, and "UI/Default/Positions.dat" (sections
// "PairingWindow_*"); images under "UI/Default/PairingWindow/". All are found
// through GUIService::GetResourcesFilePath. A missing file (or one without text)
// ends its pass silently, an unparsable one presents the "Open config" alert and
// ends it: texts stay empty, the window keeps its definition's layout, switches
// keep their starting values. A missing section or attribute takes its default.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <optional>

#include "ui/LoginErrorAlert.h"

class WifiPairingPanel;

struct WifiPairingTexts {
  // The login error alert's copy of this window.
  LoginErrorTexts loginErrors;

  // The keep-waiting question: buttons, message and informative text.
  QString yes;          // "Yes"
  QString no;           // "No"
  QString warning;      // "Warning"
  QString keepWaiting;  // "Timeout for waiting device, keep waiting?"
  // Connect by IP.
  QString ipFormatWarning;   // "Please check IP format."
  QString ipFindingWarning;  // "Device not found."

  // The progress box, by progress state 1..5.
  QString changeAP;        // "AP Changing..."
  QString waitDevice;      // "Waiting for device response..."
  QString autoLogin;       // "Auto login..."
  QString changeMode;      // "Changing mode....."
  QString startReconnect;  // "Start reconnect..."

  // Switches ("Functions"). "FindServerByIP": connect-by-IP logs in only when on.
  bool isAllowConnectedByIP = false;
  // "SearchAPName" ("Pellory3" when the file lacks it): names containing it are
  // listed first in their groups. Unset (the file could not be read): no name
  // contains it.
  std::optional<QString> SearchAPName;

  // The progress box's text for progress state |state| (1..5); empty otherwise.
  QString ProgressText(int state) const;
};

namespace qvui {

// The text pass: fills every text of |texts| (the switches are untouched).
void ResetLanguage(WifiPairingTexts* texts);

// The image buttons' tool tips (section "DiscoveryForm"); the action buttons,
// which carry a title, take none.
void ResetToolTips(WifiPairingPanel* panel);

// The layout pass over |panel|: its size (700 x 425 unless the skin says
// otherwise; the definition's size without a skin file), the narrow background,
// each control's visibility, frame and images, the action buttons' titles, the
// version label ("V" + the application's version) and the controls' initial state.
void InitLayout(WifiPairingPanel* panel);

// The switch pass: resets the switches to their starting values, then reads them.
void ReadFeatureSet(WifiPairingTexts* texts);

}  // namespace qvui
