// Datagram sending for discovery and the stream announcer: a broadcast on every
// network of a list, and a single datagram to one address.
//
// Threading: plain functions; each call uses a socket of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/SocketAddress.h"

namespace talk_base {
class BasicNetworkManager;
}  // namespace talk_base

// A non-blocking UDP socket bound to |address| (dotted IPv4; unreadable text: any)
// and |port| with SO_REUSEADDR, so scanners and advertisers of one host share the
// ports. -1 when it cannot be made or bound (errno set).
int LanBindUdp(const std::string& address, int port);
// Whether |error| (errno after LanBindUdp failed) says the bind failed, rather
// than the making of the socket.
bool LanIsBindFailure(int error);

// Milliseconds of a monotonic clock, for the discovery threads' timers.
int64_t LanNowMs();

// Sends |length| bytes three times to the broadcast address (address | ~netmask)
// of every network |networks| lists (null: the host's up, non-loopback ones) at
// |port|, skipping names beginning "lo" and networks without a netmask. A network
// whose sends fail is logged and skipped. Returns the last send's result, 0 when
// no network qualifies, -1 when no socket can be had or the list cannot be read.
int BroadcastOnAllInterfaces(const uint8_t* data, size_t length, int port,
                             talk_base::BasicNetworkManager* networks);

// Sends |length| bytes once to |destination| from a new socket (SO_BROADCAST
// set); writes them to |file| first when one is given. The send's result.
int SendDatagram(const uint8_t* data, size_t length, const talk_base::SocketAddress& destination,
                 FILE* file);
