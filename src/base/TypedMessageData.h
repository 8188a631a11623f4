// A payload that holds a copy of one value. To pass a pointer that the queue must
// not delete (an object that outlives the message), post TypedMessageData<T*>.
#pragma once

#include <utility>

#include "base/MessageData.h"

namespace talk_base {

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(T data) : data_(std::move(data)) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

}  // namespace talk_base
