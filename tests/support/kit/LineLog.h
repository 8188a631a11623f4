// What test doubles did, one line per step, in order; safe from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qvtest {

class LineLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // The position of |line|, or -1.
  int IndexOf(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qvtest
