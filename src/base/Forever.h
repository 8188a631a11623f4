// The time-out value that means "no limit" for every millisecond wait of the
// threading layer (Event::Wait, MessageQueue::Get, SocketServer::Wait, ...).
#pragma once

namespace talk_base {

inline constexpr int kForever = -1;

}  // namespace talk_base
