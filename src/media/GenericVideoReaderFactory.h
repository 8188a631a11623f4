// The static factory of the generic video reader: registers
// "VS_Video_Reader_Generic" under facility id 15 at static start and unregisters it
// at static end; creates a VSVideoReaderGeneric for exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class GenericVideoReaderFactory : public VSStageFactory {
 public:
  GenericVideoReaderFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
