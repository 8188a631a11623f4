/*
 * Supplies the default ParseWithKind, which refuses every message for translators without their
 * own.
 */
#include "wire/CommandMsgTranslator.h"

bool CommandMsgTranslator::ParseWithKind(int&, const char*, int, std::string&, Map&, bool&) {
  return false;
}
