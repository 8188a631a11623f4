/*
 * One static object gives the base class its table of three filter names and builds the matching
 * filter on request.
 */
#include "media/ippFilterFactory.h"

#include "media/VSPVideoFilterIpp.h"
#include "media/VSPVideoFilterIppNV12.h"
#include "media/VSPVideoFilterIppPitch.h"

ippFilterFactory::ippFilterFactory()
    : VSStageFactory({{kVSPFilterIppName, kNoId},
                      {kVSPFilterIppNV12Name, kNoId},
                      {kVSPFilterIppPitchName, kNoId}}) {}

// A name without a branch here yields null, so a filter added to the constructor's table needs one
// too.
VSPipelineStage* ippFilterFactory::NewStage(const std::string& name) {
  if (name == kVSPFilterIppName) return new VSPVideoFilterIpp();
  if (name == kVSPFilterIppNV12Name) return new VSPVideoFilterIppNV12();
  if (name == kVSPFilterIppPitchName) return new VSPVideoFilterIppPitch();
  return nullptr;
}

namespace {
ippFilterFactory g_ipp_filter_factory;
}  // namespace
