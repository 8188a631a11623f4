// The binary form of the authentication messages: the 404-byte payload, in which
// some numbers travel big-endian and the others little-endian (the byte order of
// the peers that defined the form). The layout is drawn in
// OrgAuthMsgTranslator.cpp. Each field is encoded and decoded on its own, so the
// code does not depend on this machine's byte order; unused bytes are written as
// zeros and not read.
//
// Encode writes exactly 404 bytes for kAuthRequest and kAuthResponse and drops
// the extra element. Decode reads the first 404 bytes of a body of at least that
// length and forces each text field to end in a zero byte; it refuses (false,
// record untouched) a shorter body. Other kinds have no binary form: Encode
// returns kEncodeRefused and Decode false.
//
// Threading: stateless; one message per object by convention.
#pragma once

#include <memory>

#include "wire/AuthMsgTranslator.h"

class OrgAuthMsgTranslator : public AuthMsgTranslator {
 public:
  int Encode(int kind, const Broker_MSG_Auth* msg, void** body,
             std::unique_ptr<buzz::XmlElement> extra) override;
  bool Decode(int kind, Broker_MSG_Auth* msg, const void* data, int length) override;
};
