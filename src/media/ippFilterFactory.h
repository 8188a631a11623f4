// The static factory of the default video filters: registers "VSP_Filter_IPP",
// "VSP_Filter_IPPNV12" and "VSP_Filter_IPPPitch" (no numeric id) at static start
// and unregisters them at static end; creates the filter of exactly that name.
#pragma once

#include "media/VSStageFactory.h"

class ippFilterFactory : public VSStageFactory {
 public:
  ippFilterFactory();

 protected:
  VSPipelineStage* NewStage(const std::string& name) override;
};
