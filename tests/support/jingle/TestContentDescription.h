// A content description for tests: it only says what goes on the wire.
#pragma once

#include <string>
#include <vector>

#include "jingle/SessionDescription.h"

namespace qvtest {

class TestContentDescription : public qvjingle::ContentDescription {
 public:
  explicit TestContentDescription(qvjingle::ContentTransport transport)
      : transport_(std::move(transport)) {}
  ContentDescription* Copy() const override { return new TestContentDescription(transport_); }
  qvjingle::ContentTransport GetTransport() const override { return transport_; }

 private:
  qvjingle::ContentTransport transport_;
};

// A description of data contents (reliable, one component named after the content)
// in this order; names listed in |off_wire| stay off the wire.
qvjingle::SessionDescription* MakeDataDescription(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& off_wire = {});

}  // namespace qvtest
