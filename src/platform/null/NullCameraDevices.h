// The cameras where no device folder can be read: none, nothing available.
#pragma once

#include "platform/CameraDevices.h"

class NullCameraDevices : public CameraDevices {
 public:
  CameraOutcome ListDevices(std::vector<CameraDeviceInfo>* devices) override;
  std::unique_ptr<CameraCapture> OpenCapture(const std::string& name, int32_t width,
                                             int32_t height, CameraOutcome* outcome) override;
};
