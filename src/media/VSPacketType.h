// The packet type: the int that travels with every packet on input and output 1,
// and the control-path type of the frame token.
#pragma once

// Bits 0-3: the medium. A stage that routes by medium drops packets whose medium is
// neither video nor audio.
inline constexpr int kVSPacketMediumMask = 0x0F;
inline constexpr int kVSPacketVideo = 0;
inline constexpr int kVSPacketAudio = 1;
// Bits 4-7: set on a video frame before which the encoder hands its oldest
// held-back row-pitch notice (tVideoConfig type 8) to its filter.
inline constexpr int kVSPacketMarkMask = 0xF0;
// The mark the video reader sets on the first frame after a row-pitch change.
inline constexpr int kVSPacketRowPitchChanged = 16;

inline constexpr int VSPacketMedium(int type) { return type & kVSPacketMediumMask; }
inline constexpr bool VSPacketIsMarked(int type) { return (type & kVSPacketMarkMask) != 0; }

// Control path (output and input 2): the video reader sends this type with a pointer
// to an int token (starting at 0; a receiver that must stop the pipeline writes a
// negative value into it) before each frame; going back up, the stage that consumed
// a frame sends it with no data as the frame-done token.
inline constexpr int kVSControlFrameToken = 0;
