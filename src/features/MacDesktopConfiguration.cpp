#include "features/MacDesktopConfiguration.h"

#include "media/GenericVRConfig.h"
#include "player/QVDisplayViewManager.h"

MacDesktopConfiguration::MacDesktopConfiguration(NotificationManager* manager)
    : QVConfigurable(manager) {
  AddProperty(QV_Desktop_Extended, QVObj(false));
  AddProperty(QV_Desktop_MirrorMain, QVObj(true));
  AddProperty(QV_Desktop_RTD1185_Res, QVObj(kDefaultResolutionIndex));
  AddProperty(QV_Desktop_Auto_Adjust, QVObj(false));
  AddProperty(kQVDisplayDefaultDisplayView, QVObj(static_cast<void*>(nullptr)));
  AddProperty(QV_VS_Scale_Down_HiDPI, QVObj(false));
}

void MacDesktopConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  if (key == kQVDisplayDefaultDisplayView) {
    // The pool posts nil when it has no default view any more.
    if (value.GetType() == OT_PTR) {
      default_view_.store(value.ToPointer());
    } else if (value.GetType() == OT_NIL) {
      default_view_.store(nullptr);
    }
    return;
  }
  // A posted value that is not a number or a bool leaves the setting as it was.
  if (!value.IsNumeric()) return;
  if (key == QV_Desktop_RTD1185_Res) {
    resolution_index_.store(value.ToInt32());
  } else if (key == QV_VS_Scale_Down_HiDPI) {
    scale_down_.store(value.ToBool());
  } else if (key == QV_Desktop_Extended) {
    extended_.store(value.ToBool());
  } else if (key == QV_Desktop_MirrorMain) {
    mirror_main_.store(value.ToBool());
  } else if (key == QV_Desktop_Auto_Adjust) {
    auto_adjust_.store(value.ToBool());
  }
}

MacDesktopConfiguration* MacDesktopConfiguration::Instance() {
  static MacDesktopConfiguration* instance = new MacDesktopConfiguration();
  return instance;
}

namespace {
// Built at static start so that a post before the first desktop reaches it.
[[maybe_unused]] MacDesktopConfiguration* const g_mac_desktop_configuration =
    MacDesktopConfiguration::Instance();
}  // namespace
