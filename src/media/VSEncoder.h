// The family of encoders: VSVideoEncoder (H.264, MJPEG) and VSAudioEncoder (CELT,
// AAC).
#pragma once

#include "media/VSPipelineStage.h"

class VSEncoder : public VSPipelineStage {};
