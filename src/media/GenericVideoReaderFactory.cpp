/*
 * NewStage makes a new stage on each matching call and answers null for other names; the static
 * object below runs the registering constructor.
 */
#include "media/GenericVideoReaderFactory.h"

#include "media/VSVideoReaderGeneric.h"

GenericVideoReaderFactory::GenericVideoReaderFactory()
    : VSStageFactory({{kVSVideoReaderGenericName, kVSVideoReaderGenericId}}) {}

VSPipelineStage* GenericVideoReaderFactory::NewStage(const std::string& name) {
  if (name != kVSVideoReaderGenericName) return nullptr;
  return new VSVideoReaderGeneric();
}

namespace {
GenericVideoReaderFactory g_generic_video_reader_factory;
}  // namespace
