// Base of the factories of pipeline stages. A concrete factory is a static object
// that passes its names (each with a facility id, or kNoId) to this constructor and
// makes the stage in NewStage. What the registry creates for these names is the
// VSPipelineStage base pointer as void*: callers cast it back to VSPipelineStage*
// (CreateStage does) and then dynamic_cast to the family they expect.
//
// Threading: Create is safe from any thread; construction and destruction happen
// during static start and end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/FacilityFactory.h"

class VSPipelineStage;

class VSStageFactory : public FacilityFactory {
 public:
  static constexpr int32_t kNoId = -1;

  struct Entry {
    std::string name;
    int32_t id;  // the name's facility id, or kNoId
  };

  // Registers every entry; a name the registry already holds is not claimed.
  explicit VSStageFactory(std::vector<Entry> entries);
  // Unregisters the entries it claimed.
  ~VSStageFactory() override;
  VSStageFactory(const VSStageFactory&) = delete;
  VSStageFactory& operator=(const VSStageFactory&) = delete;

  void* Create(const std::string& name) final;

  // Creates through the registry: null when nothing is registered.
  static VSPipelineStage* CreateStage(const std::string& name);
  static VSPipelineStage* CreateStage(int32_t id);

 protected:
  // A new stage for one of this factory's names, or null.
  virtual VSPipelineStage* NewStage(const std::string& name) = 0;

 private:
  std::vector<Entry> entries_;
};
