#include "conference/DesktopPreviewServiceFactoryBase.h"

#include <mutex>
#include <utility>
#include <vector>

#include "conference/DesktopPreviewServiceCommon.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "core/FacilityRegistry.h"

namespace {

// Names claimed by preview factories, with their ids, in registration order;
// never destroyed, so factories may leave from static destructors in any order.
struct PreviewServiceNames {
  std::mutex mutex;
  std::vector<std::pair<std::string, int32_t>> names;  // guarded by mutex
};

PreviewServiceNames* PreviewNames() {
  static PreviewServiceNames* names = new PreviewServiceNames();
  return names;
}

}  // namespace

DesktopPreviewServiceFactoryBase::DesktopPreviewServiceFactoryBase(int32_t id, std::string name)
    : m_Id(id), m_Name(std::move(name)) {
  if (!DefaultFacilityRegistry()->RegisterFactory(m_Id, m_Name, this)) return;
  m_Claimed = true;
  PreviewServiceNames* list = PreviewNames();
  std::lock_guard<std::mutex> lock(list->mutex);
  list->names.emplace_back(m_Name, m_Id);
}

DesktopPreviewServiceFactoryBase::~DesktopPreviewServiceFactoryBase() {
  if (!m_Claimed) return;
  DefaultFacilityRegistry()->UnregisterFactory(m_Id, m_Name);
  PreviewServiceNames* list = PreviewNames();
  std::lock_guard<std::mutex> lock(list->mutex);
  for (auto it = list->names.begin(); it != list->names.end(); ++it) {
    if (it->first == m_Name && it->second == m_Id) {
      list->names.erase(it);
      break;
    }
  }
}

void* DesktopPreviewServiceFactoryBase::Create(const std::string& name) {
  if (name != m_Name) return nullptr;
  return static_cast<void*>(CreatePreviewService());
}

DesktopPreviewServiceCommon* DesktopPreviewServiceFactoryBase::CreateService(
    const std::string& name) {
  if (name.empty()) return nullptr;
  const bool byId = name == PBCConferenceServiceConfiguration::kDefaultPreviewServiceName;
  std::string facility;
  {
    // Only a name a preview factory claimed is made: "Default" stands for the one
    // claimed first under the preview service's id.
    PreviewServiceNames* list = PreviewNames();
    std::lock_guard<std::mutex> lock(list->mutex);
    for (const auto& [claimed, id] : list->names) {
      if (byId ? id == kDefaultPreviewServiceId : claimed == name) {
        facility = claimed;
        break;
      }
    }
  }
  if (facility.empty()) return nullptr;
  return static_cast<DesktopPreviewServiceCommon*>(
      DefaultFacilityRegistry()->CreateFacility(facility));
}
