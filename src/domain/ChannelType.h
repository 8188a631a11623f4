// The typed channels that a stream hub serves, one bit each; a set of them is a
// channel mask. The services take their streams from a hub by these values.
#pragma once

enum ChannelType : unsigned {
  CT_VIDEO = 0x1,            // all video slices on one channel
  CT_AUDIO = 0x2,
  CT_REMOTE_INPUT = 0x4,     // HIDEvent records from the receiver
  CT_COMMAND_RECEIVE = 0x8,
  CT_COMMAND_SEND = 0x10,
  CT_DATA_RECEIVE = 0x20,
  CT_DATA_SEND = 0x40,
  CT_VIDEO_SLICE_0 = 0x80,
  CT_VIDEO_SLICE_1 = 0x100,
  CT_VIDEO_SLICE_2 = 0x200,
  CT_VIDEO_SLICE_3 = 0x400,
  CT_PACE_CONTROL = 0x800,   // 4-byte pace words
  CT_AUDIO_CONFIG = 0x1000,  // the 8-byte audio setting
  CT_BITRATE = 0x2000,       // bit-rate reports
  CT_MESSAGE_TRANSPORTER = 0x4000,
};
