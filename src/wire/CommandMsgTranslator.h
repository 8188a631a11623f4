// Converts between a command message (a name, a map of values and, in a command,
// whether the sender wants a return) and its wire text. One translator serves the
// whole process; the command service, message exchanges, jobs and the player's
// authorised-command handling share it.
//
// Kinds: kCommand (0) a command, kReturn (1) a return. Any other kind composes a
// message without content.
//
// Threading: implementations are safe to call from any thread; a call runs on the
// caller's thread and returns when it is done.
#pragma once

#include <string>

#include "core/QVObj.h"
#include "wire/WireResults.h"

class CommandMsgTranslator {
 public:
  static constexpr int kCommand = 0;
  static constexpr int kReturn = 1;
  // What the int-returning compose operations answer when they refuse a message.
  static constexpr int kComposeFailed = kEncodeRefused;

  virtual ~CommandMsgTranslator() = default;

  // Composes a plain message. Stores through |out| a malloc'd buffer (no
  // terminating NUL; the caller frees it) and returns its length in bytes. Returns
  // kComposeFailed and stores null when the message cannot be carried (a text the
  // peer could not read back, or a message longer than a packet can frame).
  virtual int Compose(int kind, const std::string& name, const Map& values, bool return_wanted,
                      void** out) = 0;
  // The text Compose would produce; empty when Compose would refuse.
  virtual std::string ComposeToString(int kind, const std::string& name, const Map& values,
                                      bool return_wanted) = 0;
  // Reads one message of |length| bytes. On success fills |name|, |values| and
  // |return_wanted| and returns true. |expected_kind| is informational.
  virtual bool Parse(int expected_kind, const char* data, int length, std::string& name,
                     Map& values, bool& return_wanted) = 0;
  // As Parse, and sets |kind| to the kind read. The base answers false and
  // touches nothing.
  virtual bool ParseWithKind(int& kind, const char* data, int length, std::string& name,
                             Map& values, bool& return_wanted);
  // As Compose, for the authorised form: a command also carries |user_name| and
  // |password| (the caller's digest; the translator computes none); a return
  // ignores them.
  virtual int ComposeAuthorized(int kind, const std::string& name, const Map& values,
                                bool return_wanted, void** out, const std::string& user_name,
                                const std::string& password) = 0;
  // As Parse, and returns the credentials (empty when absent).
  virtual bool ParseAuthorized(int expected_kind, const char* data, int length,
                               std::string& name, Map& values, bool& return_wanted,
                               std::string& user_name, std::string& password) = 0;
};
