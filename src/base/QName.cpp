/*
 * Joins a namespace and a local part with a colon, reserving the exact length first.
 */
#include "base/QName.h"

namespace buzz {

std::string QName::Merged() const {
  if (namespace_.empty()) return local_;
  std::string merged;
  merged.reserve(namespace_.size() + 1 + local_.size());
  merged.append(namespace_).append(1, ':').append(local_);
  return merged;
}

}  // namespace buzz
