// Where the command manager gets the fresh authentication channel that carries one
// authorised command: the player's broker implements it.
//
// Threading: called on the thread that issues the authorised command; may block it
// for the domain's connect time-out.
#pragma once

class BelongingsRecord;
class QVStream;

class AuthChannelProvider {
 public:
  virtual ~AuthChannelProvider() = default;
  // A new stream to the record's receiver, owned by the caller, or null.
  virtual QVStream* GetAuthChannel(const BelongingsRecord& record) = 0;
};
