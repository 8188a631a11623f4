// The XML form of the LAN discovery record that a TCP probe carries: root "QVMsg"
// version "2.0" holding "LanAdvChallenge" (the probe's question) or
// "LanAdvResponse" (its answer), which holds "Payload" with the fields as
// attributes. Printed compactly (no declaration, no line breaks); read with
// element and attribute names compared in lower case.
//
// Numbers travel as the record's values in decimal, except DeviceID: the peers
// keep it big-endian and print it as a little-endian number, so the text is the
// byte-swapped value (player type 5 travels as 1280) and reading swaps it back.
// PeerUID and MACAddress travel as Base64 of 16 bytes (MACAddress: the 6 MAC
// bytes and the 10 record bytes after them); reading is lenient (characters
// outside the alphabet are skipped, padding is optional) and fills the field's 16
// or 6 bytes, with zeros where the text decodes to fewer.
//
// Decode ignores its kind and sets the record's Kind at the end of the element
// (kKindProbeChallenge 13, kKindProbeResponse 14); fields the text does not carry
// stay as they were. A text longer than its field keeps what fits (whole UTF-8
// characters) and its terminator. Decode returns false for text that is not
// well-formed XML, a root other than "QVMsg", a "LanAdvChallenge" or
// "LanAdvResponse" that is not directly inside the root, or any element where
// neither is open.
//
// Threading: one thread at a time; a translator serves one exchange.
#pragma once

#include <string>

#include "wire/LanAdv_Message.h"
#include "wire/QVMsgParser.h"
#include "wire/WireResults.h"

class XMLLanAdvMsgTranslator : private QVMsgParser {
 public:
  // Kinds of Encode.
  static constexpr int kLanAdvChallenge = 0;
  static constexpr int kLanAdvResponse = 1;

  XMLLanAdvMsgTranslator();
  virtual ~XMLLanAdvMsgTranslator();
  XMLLanAdvMsgTranslator(const XMLLanAdvMsgTranslator&) = delete;
  XMLLanAdvMsgTranslator& operator=(const XMLLanAdvMsgTranslator&) = delete;

  // Writes |msg| as a challenge or a response (other kinds: the root alone).
  // Stores through |body| a malloc'd block (no terminating zero; the caller frees
  // it) and returns its length. Returns kEncodeRefused with |body| null when a
  // text field is not valid XML text (invalid UTF-8 or a control character).
  virtual int Encode(int kind, const LanAdv_Message* msg, void** body);
  // Fills the fields that |length| bytes of |data| carry into |msg|; false when
  // the text is malformed (fields filled before the fault stay).
  virtual bool Decode(int kind, LanAdv_Message* msg, const void* data, int length);

 private:
  void OnMessageChild(buzz::XmlParseContext* context, int message, const std::string& element,
                      const char** atts) override;
  void OnMessageEnd(int message) override;
  void OnChallengeElement(buzz::XmlParseContext* context, const std::string& element,
                          const char** atts);
  void OnResponseElement(buzz::XmlParseContext* context, const std::string& element,
                         const char** atts);
  // A "header" element: its first attribute may set PayloadSize.
  void OnHeaderElement(buzz::XmlParseContext* context, const char** atts);

  LanAdv_Message* msg_ = nullptr;
};
