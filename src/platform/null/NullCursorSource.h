// CursorSource where no display server answers: not available.
#pragma once

#include "platform/CursorSource.h"

class NullCursorSource : public CursorSource {
 public:
  Outcome Current(Cursor* cursor) override { return Outcome::kNotAvailable; }
};
