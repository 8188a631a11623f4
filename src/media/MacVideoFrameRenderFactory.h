// The static factory of the video renderer: registers "VideoFrame_Render_Mac" under
// facility id 22 at static start and unregisters it at static end. What the
// registry creates for that name is a VideoFrameRender base pointer as void*, to be
// given Init before use; other names answer null.
#pragma once

#include "core/FacilityFactory.h"

class MacVideoFrameRenderFactory : public FacilityFactory {
 public:
  MacVideoFrameRenderFactory();
  ~MacVideoFrameRenderFactory() override;
  MacVideoFrameRenderFactory(const MacVideoFrameRenderFactory&) = delete;
  MacVideoFrameRenderFactory& operator=(const MacVideoFrameRenderFactory&) = delete;

  void* Create(const std::string& name) override;

 private:
  bool registered_ = false;
};
