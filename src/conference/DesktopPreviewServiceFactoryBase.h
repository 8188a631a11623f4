// Base of the factories of desktop preview services. A concrete factory is a
// static object that passes its facility id and name to this constructor; they are
// registered in the facility registry and in the process-wide list of preview
// services, so a configured name turns into a preview service only when it names
// one (never another kind of facility).
//
// Threading: CreateService is safe from any thread; construction and destruction
// happen during static start and end.
#pragma once

#include <cstdint>
#include <string>

#include "core/FacilityFactory.h"

class DesktopPreviewServiceCommon;

class DesktopPreviewServiceFactoryBase : public FacilityFactory {
 public:
  // The facility id under which "Default" finds the desktop preview service.
  static constexpr int32_t kDefaultPreviewServiceId = 28;

  // Registers |name| under |id|; a name the registry already holds is not claimed.
  DesktopPreviewServiceFactoryBase(int32_t id, std::string name);
  // Unregisters what it claimed.
  ~DesktopPreviewServiceFactoryBase() override;
  DesktopPreviewServiceFactoryBase(const DesktopPreviewServiceFactoryBase&) = delete;
  DesktopPreviewServiceFactoryBase& operator=(const DesktopPreviewServiceFactoryBase&) = delete;

  // The service pointer as void*, cast back to DesktopPreviewServiceCommon*.
  void* Create(const std::string& name) final;

  // The service that the configured |name| stands for, owned by the caller:
  // "Default" the one registered under kDefaultPreviewServiceId, another name that
  // preview service. Null for an empty name and when no preview service answers.
  static DesktopPreviewServiceCommon* CreateService(const std::string& name);

 protected:
  virtual DesktopPreviewServiceCommon* CreatePreviewService() = 0;

 private:
  const int32_t m_Id;
  const std::string m_Name;
  bool m_Claimed = false;
};
