// The XML form of the authentication messages: root "QVMsg" version "1.0" holding
// "AuthRequest" or "AuthResponse", which holds "Payload" with the fields as
// attributes and a few child elements. Printed compactly (no declaration, no
// line breaks); read with element and attribute names compared in lower case.
//
// Decode ignores its kind: the element tells a request from a response and sets
// the record's Header.Type (1 request, 0 response) when it ends. Numbers are read
// as atoi reads them and cut to the field's width; a text longer than its field
// keeps what fits (whole UTF-8 characters) and its terminator. Decode returns
// false for text that is not well-formed XML, a root other than "QVMsg", an
// "AuthRequest" or "AuthResponse" that is not directly inside the root, or any
// element where neither is open.
//
// Encode refuses (kEncodeRefused) a text field that the peer's XML parser could
// not read back (invalid UTF-8 or a control character) and a body longer than a
// packet can frame.
//
// Threading: one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "wire/AuthMsgTranslator.h"
#include "wire/QVMsgParser.h"

class XMLAuthMsgTranslator : public AuthMsgTranslator, private QVMsgParser {
 public:
  XMLAuthMsgTranslator();
  ~XMLAuthMsgTranslator() override;
  XMLAuthMsgTranslator(const XMLAuthMsgTranslator&) = delete;
  XMLAuthMsgTranslator& operator=(const XMLAuthMsgTranslator&) = delete;

  // Kinds other than request and response yield the root element alone.
  int Encode(int kind, const Broker_MSG_Auth* msg, void** body,
             std::unique_ptr<buzz::XmlElement> extra) override;
  bool Decode(int kind, Broker_MSG_Auth* msg, const void* data, int length) override;

 private:
  void OnMessageChild(buzz::XmlParseContext* context, int message, const std::string& element,
                      const char** atts) override;
  void OnMessageEnd(int message) override;
  void OnRequestElement(buzz::XmlParseContext* context, const std::string& element,
                        const char** atts);
  void OnResponseElement(buzz::XmlParseContext* context, const std::string& element,
                         const char** atts);

  Broker_MSG_Auth* msg_ = nullptr;
};
