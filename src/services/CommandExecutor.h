// One issued command, from composition to the end of its return. The concrete
// executors: ThreadlessCommandExecutor (ordinary commands of a command service,
// written on the caller's thread, return handed over by the receiver) and
// ThreadedCommandExecutor (authorised commands, on a thread of their own).
//
// Ownership: the executor owns its composed message; the stream is lent unless
// SetStream marks it to be deleted when done; the write lock is the service's.
//
// Threading: see the concrete classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"
#include "core/QVObj.h"

class CommandMsgTranslator;
class CommandServiceImp;
class QVCommandHandler;
class QVCommandManager;
class QVStream;

class CommandExecutor {
 public:
  // Every whole-message write and read of an executor ends within this bound.
  static constexpr int kWriteTimeoutSeconds = 10;

  virtual ~CommandExecutor();
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Fired once when the executor has finished (return handed over, or nothing to
  // wait for). Connected by the owner of the executor list before Issue.
  sigslot::signal1<CommandExecutor*> SignalDone;

  // The issuing service and its manager.
  virtual bool Init(CommandServiceImp* service, bool autoDelete = true) = 0;
  // Sends the command. See the concrete classes for what happens afterwards.
  virtual bool Issue() = 0;
  virtual void Stop() = 0;
  // Composes |name| with |arguments| (null: none) into the executor's message; the
  // message asks for a return exactly when |returnHandler| is given. True when a
  // message of at least one byte came out.
  virtual bool Compose(const std::string& name, Map* arguments,
                       QVCommandHandler* returnHandler) = 0;
  // The authorised form; |password| is the clear text, which only its digest
  // leaves. Base: false.
  virtual bool ComposeAuthorized(const std::string& name, Map* arguments,
                                 QVCommandHandler* returnHandler, const std::string& userName,
                                 const std::string& password);
  // False when a stream is already set. |writeLock| may be null.
  virtual bool SetStream(QVStream* stream, talk_base::CriticalSection* writeLock,
                         bool deleteWhenDone);
  // Base: nothing.
  virtual void SetAutoDelete(bool autoDelete);

  const std::string& GetName() const { return m_Name; }
  size_t GetMessageLength() const { return m_Message.size(); }
  // The composed message (empty before Compose).
  const std::string& GetMessage() const { return m_Message; }

 protected:
  CommandExecutor() = default;

  CommandMsgTranslator* Translator() const;
  // Composes with the translator into m_Message; false when nothing came out.
  bool ComposeMessage(const std::string& name, const Map& arguments, bool returnWanted);
  // Writes a header of |type| (request version) and the message as one whole
  // message within kWriteTimeoutSeconds, handed over under the write lock when there
  // is one (WriteWholeMessage). False (logged with |operation|) when the message is
  // not fully written.
  bool WriteMessage(uint16_t type, const char* operation);

  QVCommandManager* m_pManager = nullptr;
  CommandServiceImp* m_pService = nullptr;
  std::atomic<bool> m_bRunning{false};
  QVCommandHandler* m_pReturnHandler = nullptr;
  std::string m_Message;
  QVStream* m_pStream = nullptr;
  talk_base::CriticalSection* m_pWriteLock = nullptr;
  bool m_bDeleteStream = false;
  std::string m_Name;
};
