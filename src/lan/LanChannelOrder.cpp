/*
 * Opens the channels of a mask through the caller's opener, group by group, and gathers the
 * outcome in a status and a bit set.
 */
#include "lan/LanChannelOrder.h"

#include <chrono>
#include <thread>

#include "domain/ChannelType.h"
#include "domain/ChannelTypeRules.h"

void LanChannelPause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int LanOpenChannelsInOrder(unsigned mask, unsigned* opened, const LanChannelOpener& open) {
  constexpr auto kBlocking = QVStream::kOperationModeBlocking;
  constexpr auto kEvent = QVStream::kOperationModeEvent;
  if ((mask & CT_REMOTE_INPUT) != 0) {
    if (!open(kBlocking, CT_REMOTE_INPUT, CT_REMOTE_INPUT, false)) return -1;
    *opened |= CT_REMOTE_INPUT;
  }
  // Only a failed slice changes this without returning, so the -1 is kept while the later groups
  // still get their turn.
  int status = 0;
  if ((mask & CT_VIDEO) != 0) {
    const int slices = ChannelSliceCount(mask);
    unsigned openedSlices = 0;
    for (int i = 0; i < slices; ++i) {
      const unsigned slice = CT_VIDEO_SLICE_0 << i;
      if (!open(kBlocking, slice, slice, true)) {
        status = -1;
        break;
      }
      openedSlices |= slice;
    }
    // With two slices, both bits and CT_VIDEO go in together; if the second fails, none of them
    // does.
    if (slices > 0 && status == 0) *opened |= CT_VIDEO | openedSlices;
  }
  LanChannelPause(1);
  if ((mask & CT_COMMAND_RECEIVE) != 0) {
    // The types are crossed: what this side receives, the peer sends.
    if (!open(kEvent, CT_COMMAND_RECEIVE, CT_COMMAND_SEND, true)) return -1;
    *opened |= CT_COMMAND_RECEIVE;
  }
  if ((mask & CT_COMMAND_SEND) != 0) {
    if (!open(kEvent, CT_COMMAND_SEND, CT_COMMAND_RECEIVE, true)) return -1;
    *opened |= CT_COMMAND_SEND;
  }
  LanChannelPause(1);
  if ((mask & CT_DATA_RECEIVE) != 0) {
    // Gives 0 after good slices, -1 after a failed one; audio is not asked for then.
    if (!open(kEvent, CT_DATA_RECEIVE, CT_DATA_SEND, false)) return status;
    *opened |= CT_DATA_RECEIVE;
  }
  if ((mask & CT_DATA_SEND) != 0) {
    if (!open(kEvent, CT_DATA_SEND, CT_DATA_RECEIVE, false)) return status;
    *opened |= CT_DATA_SEND;
  }
  LanChannelPause(1);
  if ((mask & CT_AUDIO) != 0) {
    if (!open(kBlocking, CT_AUDIO, CT_AUDIO, true)) return -1;
    *opened |= CT_AUDIO;
  }
  return status;
}
