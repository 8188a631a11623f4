// Registers "Desktop_Preview_Service" under the preview service id (28) at program
// start and makes DesktopPreviewService for it.
#pragma once

#include "conference/DesktopPreviewServiceFactoryBase.h"

inline constexpr char kDesktopPreviewServiceName[] = "Desktop_Preview_Service";

class DesktopPreviewServiceFactory : public DesktopPreviewServiceFactoryBase {
 public:
  DesktopPreviewServiceFactory();

 protected:
  DesktopPreviewServiceCommon* CreatePreviewService() override;
};
