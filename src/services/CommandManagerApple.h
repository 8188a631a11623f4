// The user interface's facade of the player's command manager: registers callbacks
// as command handlers and issues commands, authorised commands and jobs whose
// returns or events go to callbacks (map rules: CommandReceiverApple). A null
// arguments map is sent as an empty map.
//
// Ownership: the command manager is not owned. Handles returned by
// AddCommandHandler belong to the facade's caller until RemoveCommandHandler. A
// one-shot return receiver deletes itself after the return; when the issue fails
// (false), the facade deletes it at once; a return that never comes leaves it to
// the end of the process (nothing can tell it will not come). Jobs come back
// wrapped in a QVJobApple that the caller owns.
//
// Threading: any thread; the facade holds no locks (the manager guards itself).
// Callbacks run on the threads CommandReceiverApple and JobEventReceiverApple name.
#pragma once

#include <string>

#include "core/QVObj.h"
#include "services/CommandReceiverApple.h"

class BelongingsRecord;
class QVCommandManager;
class QVJobApple;

class CommandManagerApple {
 public:
  using Callback = CommandReceiverApple::Callback;

  explicit CommandManagerApple(QVCommandManager* manager);
  ~CommandManagerApple();
  CommandManagerApple(const CommandManagerApple&) = delete;
  CommandManagerApple& operator=(const CommandManagerApple&) = delete;

  QVCommandManager* m_pManager() const { return m_Manager; }
  void setM_pManager(QVCommandManager* manager) { m_Manager = manager; }

  // Registers |callback| under |name| in the manager's global table; the handle
  // (the receiver) is for RemoveCommandHandler. Null without a manager.
  void* AddCommandHandler(const std::string& name, Callback callback);
  // Unregisters and deletes the handle; null does nothing. |name| must be the
  // one it was registered under (the handle is deleted in any case).
  void RemoveCommandHandler(const std::string& name, void* handle);
  // With a callback, the return reaches it once; false when not sent.
  bool IssueCommand(const std::string& name, const Map* arguments, Callback returnCallback);
  // Always with a one-shot receiver (an empty callback only takes the return).
  bool IssueAuthorizedCommand(BelongingsRecord* record, const std::string& name,
                              const Map* arguments, Callback returnCallback);
  // With a callback, the job's first event reaches it (one-shot); null when no
  // job was made.
  QVJobApple* IssueJob(const std::string& name, const Map* arguments, Callback eventCallback);
  bool CanSendCommand();
  bool CanReceiveCommand();

 private:
  QVCommandManager* m_Manager = nullptr;
};
