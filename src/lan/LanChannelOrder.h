// The order in which a requesting side opens the typed channels of a mask, shared
// by the domain's set-ups and the unicast group's: remote input, the video slices,
// the command pair, the data pair, audio, with 1 ms between the groups. The host's
// arrival-order lists mirror it type for twin type.
#pragma once

#include <functional>

#include "domain/QVStream.h"

// Opens one channel: (mode, type as this side names it, type as the peer names it,
// whether the request is logged). True on success.
using LanChannelOpener = std::function<bool(QVStream::OperationMode, unsigned, unsigned, bool)>;

// Opens the channels of |mask| (the transporter channel is not among them) and adds
// each opened type to *opened (0x1 with the slices, once every slice opened). The
// set-up's status: -1 when a channel other than the data pair failed (a failed
// slice ends the slices only; the others are still asked for); a failed data pair
// ends early without changing the status.
int LanOpenChannelsInOrder(unsigned mask, unsigned* opened, const LanChannelOpener& open);

// The pause between the groups of a set-up.
void LanChannelPause(int ms);
