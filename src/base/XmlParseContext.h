// What an XmlParseHandler can ask of the parser that drives it, during a callback.
#pragma once

#include <expat.h>

#include "base/QName.h"

namespace buzz {

class XmlParseContext {
 public:
  // Resolves a raw name from a callback ("prefix:local" or "local") against the
  // namespace declarations in scope. Elements without a prefix take the default
  // namespace; attributes without a prefix have none. "xml:" is always bound. A
  // prefix that is not declared is not an error: the name is returned whole, in
  // the empty namespace.
  virtual QName ResolveQName(const char* qname, bool is_attr) = 0;

  // Stops the parse: no further callbacks reach the handler, the running and every
  // later Parse() return false until Reset(), and the handler's Error() receives
  // |code|. Only the first error of a parse counts.
  virtual void RaiseError(XML_Error code) = 0;
  // The first error of this parse, XML_ERROR_NONE while there is none.
  virtual XML_Error RaisedError() const = 0;

  // Position of the current event (line and column count from 1 and 0, as Expat
  // reports them; the byte index counts from the start of the document). After a
  // failed parse: the position of the error.
  virtual void GetPosition(unsigned long* line, unsigned long* column,
                           unsigned long* byte_index) const = 0;

 protected:
  ~XmlParseContext() = default;
};

}  // namespace buzz
