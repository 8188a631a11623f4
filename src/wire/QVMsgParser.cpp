/*
 * Runs an XML parser over one text and tracks in state_ whether the root or one of the two message
 * elements is open. StartElement and EndElement are called back during ParseMessage, move that
 * state and forward to the derived class's hooks.
 */
#include "wire/QVMsgParser.h"

QVMsgParser::QVMsgParser(const char* what, const char* first, const char* second)
    : what_(what), first_(first), second_(second), parser_(this) {}

QVMsgParser::~QVMsgParser() = default;

bool QVMsgParser::ParseMessage(const void* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) {
    LOG(LS_WARNING) << what_ << " refused: no body";
    return false;
  }
  // Both resets are needed to reuse the object, since a failed parse can leave state_ inside a
  // message element.
  parser_.Reset();
  state_ = kOutsideRoot;
  const bool ok =
      parser_.Parse(static_cast<const char*>(data), static_cast<size_t>(length), true);
  if (!ok) {
    unsigned long line = 0, column = 0, byte_index = 0;
    parser_.Context()->GetPosition(&line, &column, &byte_index);
    LOG(LS_WARNING) << what_ << " malformed: " << XML_ErrorString(parser_.ErrorCode())
                    << " at byte " << byte_index;
  }
  return ok;
}

void QVMsgParser::StartElement(buzz::XmlParseContext* context, const char* name,
                               const char** atts) {
  const std::string element = WireFields::LowerName(context, name, false);
  if (element == "qvmsg") {
    state_ = kInRoot;
  } else if (element == first_ || element == second_) {
    if (state_ != kInRoot) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    state_ = element == first_ ? kInFirst : kInSecond;
  } else if (state_ == kInFirst) {
    // Opening a child does not change state_, so elements nested deeper also arrive here, and the
    // hook is not told their depth.
    OnMessageChild(context, kFirstMessage, element, atts);
  } else if (state_ == kInSecond) {
    OnMessageChild(context, kSecondMessage, element, atts);
  } else {
    context->RaiseError(XML_ERROR_SYNTAX);
  }
}

void QVMsgParser::EndElement(buzz::XmlParseContext* context, const char* name) {
  const std::string element = WireFields::LowerName(context, name, false);
  if (element == "qvmsg") {
    state_ = kOutsideRoot;
  } else if (element == first_) {
    state_ = kInRoot;
    OnMessageEnd(kFirstMessage);
  } else if (element == second_) {
    state_ = kInRoot;
    OnMessageEnd(kSecondMessage);
  }
}
