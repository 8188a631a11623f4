/*
 * Supplies the default check of a document's XML declaration; the branches exclude each other, so
 * at most one error is raised, in the order version, standalone, encoding.
 */
#include "base/XmlParseHandler.h"

#include <strings.h>

#include <cstring>

namespace buzz {

void XmlParseHandler::XmlDeclaration(XmlParseContext* context, const char* version,
                                     const char* encoding, int standalone) {
  if (version && std::strcmp(version, "1.0") != 0) {
    context->RaiseError(XML_ERROR_SYNTAX);
  } else if (standalone == 0) {
    // An absent standalone arrives as -1 and passes; only an explicit "no" gives 0.
    context->RaiseError(XML_ERROR_SYNTAX);
  } else if (encoding && strcasecmp(encoding, "UTF-8") != 0) {
    context->RaiseError(XML_ERROR_INCORRECT_ENCODING);
  }
}

}  // namespace buzz
