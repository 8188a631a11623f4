/*
 * Builds the message from |operation| and throws, so no call returns.
 */
#include "media/InternalInconsistencyException.h"

void ThrowMustOverride(const char* operation) {
  throw InternalInconsistencyException(std::string("You must override ") + operation +
                                       " in a subclass");
}
