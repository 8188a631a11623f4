// How the channel types of ChannelType.h map onto the channels a hub opens and
// serves: how many video slices a mask asks for, which channel serves a type that
// has none of its own, and how a channel's socket is served.
#pragma once

#include "domain/ChannelType.h"
#include "domain/QVStream.h"

// The number of video slices |mask| asks for: given by its highest slice bit
// (0x400: 4, 0x200: 3, 0x100: 2, 0x80: 1), 0 without one.
constexpr int ChannelSliceCount(unsigned mask) {
  if (mask & CT_VIDEO_SLICE_3) return 4;
  if (mask & CT_VIDEO_SLICE_2) return 3;
  if (mask & CT_VIDEO_SLICE_1) return 2;
  if (mask & CT_VIDEO_SLICE_0) return 1;
  return 0;
}

// The type whose channel serves |type|: pace control rides on slice 0, the audio
// setting on the audio channel, bit-rate reports on none (0); every other type is
// served by its own channel.
constexpr unsigned ChannelServingType(unsigned type) {
  switch (type) {
    case CT_PACE_CONTROL:
      return CT_VIDEO_SLICE_0;
    case CT_AUDIO_CONFIG:
      return CT_AUDIO;
    case CT_BITRATE:
      return 0;
    default:
      return type;
  }
}

// How a channel of |type| is served: the command, data and transporter channels
// by an event thread, every other (media) channel by blocking readers.
constexpr QVStream::OperationMode ChannelOperationMode(unsigned type) {
  switch (type) {
    case CT_COMMAND_RECEIVE:
    case CT_COMMAND_SEND:
    case CT_DATA_RECEIVE:
    case CT_DATA_SEND:
    case CT_MESSAGE_TRANSPORTER:
      return QVStream::kOperationModeEvent;
    default:
      return QVStream::kOperationModeBlocking;
  }
}
