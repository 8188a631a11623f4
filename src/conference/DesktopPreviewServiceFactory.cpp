/*
 * One static factory object registers through its base's constructor during static initialisation,
 * and each create call returns a new, uninitialised preview service.
 */
#include "conference/DesktopPreviewServiceFactory.h"

#include "conference/DesktopPreviewService.h"

namespace {

DesktopPreviewServiceFactory g_DesktopPreviewServiceFactory;

}  // namespace

DesktopPreviewServiceFactory::DesktopPreviewServiceFactory()
    : DesktopPreviewServiceFactoryBase(kDefaultPreviewServiceId, kDesktopPreviewServiceName) {}

DesktopPreviewServiceCommon* DesktopPreviewServiceFactory::CreatePreviewService() {
  return new DesktopPreviewService();
}
