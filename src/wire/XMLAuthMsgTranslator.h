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

#include "base/XmlParseHandler.h"
#include "base/XmlParser.h"
#include "wire/AuthMsgTranslator.h"

class XMLAuthMsgTranslator : public AuthMsgTranslator {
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
  class ParseHandler : public buzz::XmlParseHandler {
   public:
    explicit ParseHandler(XMLAuthMsgTranslator* owner) : owner_(owner) {}
    void StartElement(buzz::XmlParseContext* context, const char* name,
                      const char** atts) override;
    void EndElement(buzz::XmlParseContext* context, const char* name) override;
    void CharacterData(buzz::XmlParseContext*, const char*, int) override {}
    void Error(buzz::XmlParseContext*, XML_Error) override {}

   private:
    XMLAuthMsgTranslator* const owner_;
  };

  // Parse states.
  static constexpr int kOutsideRoot = 0;
  static constexpr int kInRoot = 1;
  static constexpr int kInRequest = 2;
  static constexpr int kInResponse = 3;

  void OnStartElement(buzz::XmlParseContext* context, const char* name, const char** atts);
  void OnEndElement(buzz::XmlParseContext* context, const char* name);
  void OnRequestElement(buzz::XmlParseContext* context, const std::string& element,
                        const char** atts);
  void OnResponseElement(buzz::XmlParseContext* context, const std::string& element,
                         const char** atts);
  // Stores an attribute's text in a fixed field, noting a cut under |field_name|.
  template <size_t N>
  void StoreText(const char* value, char (&field)[N], const char* field_name);

  ParseHandler handler_;
  buzz::XmlParser parser_;
  Broker_MSG_Auth* msg_ = nullptr;
  int state_ = kOutsideRoot;
};
