/*
 * Ties the names of a concrete factory to the facility registry for as long as the factory lives.
 * CreateStage asks the registry, which comes back to Create here, and that hands the name to
 * NewStage.
 */
#include "media/VSStageFactory.h"

#include "core/FacilityRegistry.h"
#include "media/VSPipelineStage.h"

VSStageFactory::VSStageFactory(std::vector<Entry> entries) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  for (Entry& entry : entries) {
    const bool claimed = entry.id == kNoId ? registry->RegisterFactory(entry.name, this)
                                           : registry->RegisterFactory(entry.id, entry.name, this);
    // Keeping only claimed entries stops the destructor from unregistering a name that another
    // factory holds.
    if (claimed) entries_.push_back(std::move(entry));
  }
}

VSStageFactory::~VSStageFactory() {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  for (const Entry& entry : entries_) {
    if (entry.id == kNoId) {
      registry->UnregisterFactory(entry.name);
    } else {
      registry->UnregisterFactory(entry.id, entry.name);
    }
  }
}

void* VSStageFactory::Create(const std::string& name) {
  for (const Entry& entry : entries_) {
    // NewStage returns the base pointer, so the void* casts back correctly in CreateStage.
    if (entry.name == name) return static_cast<void*>(NewStage(name));
  }
  return nullptr;
}

VSPipelineStage* VSStageFactory::CreateStage(const std::string& name) {
  return static_cast<VSPipelineStage*>(DefaultFacilityRegistry()->CreateFacility(name));
}

VSPipelineStage* VSStageFactory::CreateStage(int32_t id) {
  return static_cast<VSPipelineStage*>(DefaultFacilityRegistry()->CreateFacility(id));
}
