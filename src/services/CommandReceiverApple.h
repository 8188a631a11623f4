// The user interface's command handler: hands a command from the peer, or the
// return of a command issued earlier, to a callback.
//
// The callback gets (args, outData): args is the command's values (null when the
// call has none); outData is an empty map to fill when the caller wants a return
// (null when it does not). The caller's returns map is emptied before the
// callback runs and receives a copy of what the callback left in outData. The
// command name is not passed on.
//
// Ownership: a registered receiver (CommandManagerApple::AddCommandHandler) lives
// until CommandManagerApple::RemoveCommandHandler deletes it. A one-shot receiver
// deletes itself after its first call; when that call never comes, its issuer
// deletes it (see CommandManagerApple).
//
// Threading: the callback runs synchronously on the thread that calls OnCommand:
// the thread reading the peer's command-receive stream, or an authorised
// command's own thread; never the main thread as such. No locks are held.
#pragma once

#include <functional>
#include <string>

#include "core/QVObj.h"
#include "services/QVCommandHandler.h"

class CommandReceiverApple : public QVCommandHandler {
 public:
  using Callback = std::function<void(const Map* args, Map* outData)>;

  // An empty |callback| is allowed: calls then only clear the returns map.
  CommandReceiverApple(Callback callback, bool oneShot);
  ~CommandReceiverApple() override;

  void OnCommand(const std::string& name, Map* args, Map* returns) override;

  // The map rules above, shared with JobEventReceiverApple.
  static void Invoke(const Callback& callback, const Map* args, Map* returns);

  bool IsOneShot() const { return m_bOneShot; }

 private:
  const Callback m_Callback;
  const bool m_bOneShot;
};
