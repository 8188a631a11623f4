// The executor of an authorised command: on a thread of its own it writes a
// PT_COMMAND on the authentication channel, reads the PT_COMMAND_RETURN from the
// same channel (when a return is wanted), hands the result to the return handler,
// deletes the channel when so marked, fires SignalDone and deletes itself.
//
// Results seen by the return handler: "ErrorCode" 2 with an empty name when the
// command was not written or the return not read; "ErrorCode" 6 when the return
// did not parse; otherwise the return's name and values.
//
// Ownership: made with new by the command manager; once Issue has started its
// thread, nobody else deletes it (the thread does when Run returns).
//
// Threading: Compose, SetStream and Issue on the issuing thread; Run, the return
// handler and SignalDone on the executor's thread; Abort from any thread.
#pragma once

#include <mutex>
#include <string>

#include "base/StreamInterface.h"
#include "base/Thread.h"
#include "services/CommandExecutor.h"

class ThreadedCommandExecutor : public CommandExecutor, public talk_base::Thread {
 public:
  // The bound of each of the two reads of a return.
  static constexpr int kReadTimeoutSeconds = 15;

  ThreadedCommandExecutor();
  ~ThreadedCommandExecutor() override;

  void SetManager(QVCommandManager* manager) { m_pManager = manager; }

  bool Init(CommandServiceImp* service, bool autoDelete = true) override;
  // Marks the thread to delete itself and starts it. False when the thread could
  // not start; the caller then still owns the executor (and its stream).
  bool Issue() override;
  // From the executor's own thread: marks the end of the body. Otherwise quits
  // and joins (only for an executor that never started).
  void Stop() override;
  bool Compose(const std::string& name, Map* arguments,
               QVCommandHandler* returnHandler) override;
  // MD5 of a non-empty |password| in lower-case hexadecimal; the clear text is
  // not kept.
  bool ComposeAuthorized(const std::string& name, Map* arguments,
                         QVCommandHandler* returnHandler, const std::string& userName,
                         const std::string& password) override;

  // Closes the stream so that a transfer in progress ends at once (the manager's
  // destruction). Safe from any thread while the executor is listed.
  void Abort();

  // talk_base::Thread
  void Run() override;

 private:
  // Reads |length| bytes within the read bound; SR_SUCCESS when all came.
  talk_base::StreamResult ReadPart(void* buffer, size_t length, int* error);
  void DeleteStream();

  std::mutex m_StreamMutex;  // guards the stream's deletion against Abort
};
