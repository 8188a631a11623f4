// Reads a "QVMsg" text that holds one of two message elements, the machinery the
// XML translators share. Element and attribute names are compared in lower case.
// A parse fails for text that is not well-formed XML, a root other than "QVMsg",
// a message element that is not directly inside the root, or any element where
// neither message element is open. Children of the open message element go to
// OnMessageChild; the end of a message element goes to OnMessageEnd.
//
// Threading: one thread at a time; hooks run on the thread that calls
// ParseMessage, during that call.
#pragma once

#include <cstddef>
#include <string>

#include "base/Logging.h"
#include "base/XmlParseHandler.h"
#include "base/XmlParser.h"
#include "wire/WireFields.h"

class QVMsgParser : private buzz::XmlParseHandler {
 public:
  // |what| names the message in log lines; |first| and |second| are the message
  // elements' names in lower case. All three are literals that outlive the parser.
  QVMsgParser(const char* what, const char* first, const char* second);
  ~QVMsgParser() override;
  QVMsgParser(const QVMsgParser&) = delete;
  QVMsgParser& operator=(const QVMsgParser&) = delete;

 protected:
  // Which message element is open.
  static constexpr int kFirstMessage = 0;
  static constexpr int kSecondMessage = 1;

  // Parses |length| bytes of |data| as one whole text; false (logged) when there
  // is no body or the text is malformed. Hooks called before a fault stay done.
  bool ParseMessage(const void* data, int length);

  // An element inside message element |message|; |element| is its lower-case name.
  virtual void OnMessageChild(buzz::XmlParseContext* context, int message,
                              const std::string& element, const char** atts) = 0;
  // Message element |message| has ended.
  virtual void OnMessageEnd(int message) = 0;

  // Stores an attribute's text in a fixed field, noting a cut under |field_name|.
  template <size_t N>
  void StoreText(const char* value, char (&field)[N], const char* field_name) const {
    // Only the field's name and width are logged: the texts include credentials.
    if (WireFields::StoreText(value, field, /*utf8=*/true)) {
      LOG(LS_WARNING) << what_ << ": " << field_name << " longer than " << (N - 1)
                      << " bytes, cut";
    }
  }

 private:
  // Parse states.
  static constexpr int kOutsideRoot = 0;
  static constexpr int kInRoot = 1;
  static constexpr int kInFirst = 2;
  static constexpr int kInSecond = 3;

  void StartElement(buzz::XmlParseContext* context, const char* name,
                    const char** atts) override;
  void EndElement(buzz::XmlParseContext* context, const char* name) override;
  void CharacterData(buzz::XmlParseContext*, const char*, int) override {}
  void Error(buzz::XmlParseContext*, XML_Error) override {}

  const char* const what_;
  const char* const first_;
  const char* const second_;
  buzz::XmlParser parser_;
  int state_ = kOutsideRoot;
};
