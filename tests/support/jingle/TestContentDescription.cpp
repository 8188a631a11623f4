/*
 * Builds session descriptions whose contents carry nothing but a choice of transport.
 */
#include "support/jingle/TestContentDescription.h"

#include <algorithm>

namespace qvtest {

qvjingle::SessionDescription* MakeDataDescription(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& off_wire) {
  auto* description = new qvjingle::SessionDescription;
  for (const std::string& name : names) {
    // For names {a, b} and off_wire {b}, a gets Reliable and b gets None, but both are added; an
    // off_wire name missing from names has no effect.
    const bool on_wire = std::find(off_wire.begin(), off_wire.end(), name) == off_wire.end();
    description->AddContent(name, "test-data",
                            new TestContentDescription(on_wire ? qvjingle::ContentTransport::Reliable()
                                                               : qvjingle::ContentTransport::None()));
  }
  return description;
}

}  // namespace qvtest
