/*
 * Turns the feature-set file into a PanelSwitches value and passes two desktop settings on as
 * notifications. ReadPanelFeatureSet is the combined path: it reads over the current switches,
 * then posts unless the file was absent. The functions keep no state, so the caller has to store
 * the returned switches and hand them back as |current| next time.
 */
#include "ui/PanelSwitches.h"

#include <QString>
#include <QVariantMap>

#include "app/AppSetting.h"
#include "app/GUIService.h"
#include "app/NotificationTranslatorApple.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "ui/WindowSkin.h"

namespace panel_switches {

const char kFeatureSetFile[] = "UI/Default/FeatureSet.dat";
const char kFunctions[] = "Functions";

}  // namespace panel_switches

PanelSwitches ReadPanelSwitches(bool admin, bool hasVirtualDisplay, const PanelSwitches& current,
                                PanelSwitchesSource* source) {
  using namespace panel_switches;
  FunConfigReader reader;
  const SkinFileState state = OpenSkinResource(QLatin1String(kFeatureSetFile), &reader);
  if (source != nullptr) {
    *source = state == SkinFileState::kParsed   ? PanelSwitchesSource::kRead
              : state == SkinFileState::kAbsent ? PanelSwitchesSource::kAbsent
                                                : PanelSwitchesSource::kMalformed;
  }
  // Nothing is merged from a file that did not parse; |source| has been set by then, so the caller
  // can still tell absent from malformed.
  if (state != SkinFileState::kParsed) return current;

  auto flag = [&reader](const char* name) { return reader.boolValueForAttribute(name, kFunctions, false); };
  // The copy matters for AdminPreviewRefreshScheme, which keeps its current value when |admin| is
  // false. The boolean switches are all overwritten: if ZoomIn was on and the file has no such
  // entry, it becomes false.
  PanelSwitches switches = current;
  // The file alone cannot turn extend mode on: YES without a virtual display still gives false.
  switches.isAllowExtendMode = flag("ExtendMode") && hasVirtualDisplay;
  switches.isAllowZoomIn = flag("ZoomIn");
  switches.isAllowSetResolution = flag("Resolution");
  switches.isWebPageSetup = flag("WebPage");
  switches.isAllowStreamModeSwitch = flag("StreamModeSwitch");
  switches.isAllowAspectRatio = flag("AspectRatio");
  switches.isAllowDisplayFPS = flag("DisplayFPS");
  switches.isAllowAdvanceSettings = flag("Advance");
  switches.isAllowConfCtrl = flag("ConferenceControl");
  if (admin) switches.AdminPreviewRefreshScheme = reader.IntValueForAttribute("AdminPreviewRefreshScheme", kFunctions, 0);
  switches.isAllowMirrorExtend = flag("MirrorExtend");
  switches.isAllowMenuCheckUpdate = flag("SoftwareUpdate");
  switches.isAllowNimbeo = flag("Nimbeo");
  return switches;
}

void PostPanelConfiguration(const AppSetting& setting, NotificationTranslatorApple* translator) {
  if (translator == nullptr) return;
  translator->PostNotification(QStringLiteral("QV_Desktop_Auto_Adjust"),
                               QVariantMap{{QStringLiteral("VALUE"), setting.AutoAdj()}});
  // The value is inverted: a remote cursor that is enabled posts false for blending.
  translator->PostNotification(QStringLiteral("QV_Desktop_Config_Cursor_Blending"),
                               QVariantMap{{QStringLiteral("VALUE"), !setting.RemoteCursorEnable()}});
}

PanelSwitches ReadPanelFeatureSet(bool admin, bool hasVirtualDisplay, const PanelSwitches& current,
                                  const AppSetting& setting, NotificationTranslatorApple* translator) {
  using namespace panel_switches;
  LOG(LS_INFO) << "path " << GUIService::GetResourcesFilePath(QLatin1String(kFeatureSetFile)).toStdString();
  PanelSwitchesSource source = PanelSwitchesSource::kAbsent;
  PanelSwitches switches = ReadPanelSwitches(admin, hasVirtualDisplay, current, &source);
  // A malformed file leaves the switches as they were, yet the configuration is still posted,
  // because it comes from |setting| and not from the file.
  if (source != PanelSwitchesSource::kAbsent) PostPanelConfiguration(setting, translator);
  return switches;
}
