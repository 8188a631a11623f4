// A set of named values: an ordered map from a name to an owned QVObj, ordered by
// byte-wise comparison of the names (names differing in letter case are distinct).
// The index operator inserts a nil value for a missing name and returns it; the
// system relies on that insertion (QVObj equality, configuration lookups).
//
// Threading: one thread at a time, as QVObj.
#pragma once

#include <map>
#include <string>

#include "core/QVObj.h"

class Map : public std::map<std::string, QVObj> {
 public:
  using std::map<std::string, QVObj>::map;
};
