// The control panels' feature-set switches: section "Functions" of
// "UI/Default/FeatureSet.dat". Each switch is a boolean, NO unless the file says
// YES; "AdminPreviewRefreshScheme" (admin panel only) is an integer, 0 when
// missing: 1 shows the preview refresh button and refreshes on it, 0 refreshes
// periodically.
//
// Threading: the GUI thread only (the file is read through the resources, and a
// malformed one presents an alert).
#pragma once

#include <QVariantMap>

class AppSetting;
class NotificationTranslatorApple;

struct PanelSwitches {
  bool isAllowExtendMode = false;         // "ExtendMode"; needs a virtual display
  bool isAllowZoomIn = false;             // "ZoomIn"
  bool isAllowSetResolution = false;      // "Resolution"
  bool isWebPageSetup = false;            // "WebPage"
  bool isAllowStreamModeSwitch = false;   // "StreamModeSwitch"
  bool isAllowAspectRatio = false;        // "AspectRatio"
  bool isAllowDisplayFPS = false;         // "DisplayFPS"
  bool isAllowAdvanceSettings = false;    // "Advance"
  bool isAllowConfCtrl = false;           // "ConferenceControl"
  int AdminPreviewRefreshScheme = 0;      // admin panel only
  bool isAllowMirrorExtend = false;       // "MirrorExtend"
  bool isAllowMenuCheckUpdate = false;    // "SoftwareUpdate"
  bool isAllowNimbeo = false;             // "Nimbeo"

  bool operator==(const PanelSwitches&) const = default;
};

// How the feature-set file was found.
enum class PanelSwitchesSource {
  kRead,       // parsed: the answer holds the file's switches
  kAbsent,     // missing or without text: the answer is |current| unchanged
  kMalformed,  // the "Open config" alert was presented: the answer is |current|
};

// Reads the switches over |current| (the panel's flags so far). "ExtendMode" is
// forced NO when |hasVirtualDisplay| is false (no screen-mirror object yet, or one
// without a virtual display); "AdminPreviewRefreshScheme" is read only when
// |admin|. |source|, when given, says how the file was found.
PanelSwitches ReadPanelSwitches(bool admin, bool hasVirtualDisplay, const PanelSwitches& current = {},
                                PanelSwitchesSource* source = nullptr);

// The two configuration posts that follow a read file (parsed or not):
// "QV_Desktop_Auto_Adjust" {"VALUE": AutoAdj}, then
// "QV_Desktop_Config_Cursor_Blending" {"VALUE": !RemoteCursorEnable}.
void PostPanelConfiguration(const AppSetting& setting, NotificationTranslatorApple* translator);

// The whole feature-set pass of a panel: logs the path, reads the switches over
// |current| and, unless the file is absent, posts the configuration; answers the
// new switches.
PanelSwitches ReadPanelFeatureSet(bool admin, bool hasVirtualDisplay, const PanelSwitches& current,
                                  const AppSetting& setting, NotificationTranslatorApple* translator);
