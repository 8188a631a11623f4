// Converts an authentication record (Broker_MSG_Auth) to and from the body of an
// authentication message. Two forms exist: XML (XMLAuthMsgTranslator), which the
// system sends, and the 404-byte binary payload (OrgAuthMsgTranslator), which a
// host reads from a request whose frame version byte is 0 and answers in kind.
//
// A translator serves one message and is deleted after it.
//
// Threading: one thread at a time; the parse state lives in the object.
#pragma once

#include <memory>

#include "base/XmlElement.h"
#include "wire/Broker_MSG_Auth.h"
#include "wire/WireResults.h"

class AuthMsgTranslator {
 public:
  // Kinds of Encode and Decode.
  static constexpr int kAuthRequest = 0;
  static constexpr int kAuthResponse = 1;

  virtual ~AuthMsgTranslator() = default;

  // Writes the payload of |msg| as a request (kAuthRequest) or a response
  // (kAuthResponse). Stores through |body| a malloc'd block (no terminating zero;
  // the caller frees it) and returns its length. |extra| (may be null) is taken
  // over: the XML form appends it inside a response's "Payload", the binary form
  // drops it. Returns kEncodeRefused with |body| null when no body is written.
  virtual int Encode(int kind, const Broker_MSG_Auth* msg, void** body,
                     std::unique_ptr<buzz::XmlElement> extra) = 0;

  // Fills the fields that |length| bytes of |data| carry into |msg|, which the
  // caller has zeroed. Returns false when the body is malformed; fields filled
  // before the fault stay.
  virtual bool Decode(int kind, Broker_MSG_Auth* msg, const void* data, int length) = 0;
};
