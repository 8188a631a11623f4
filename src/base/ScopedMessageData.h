// A payload that owns one heap object: deleting the payload (which the queue does
// after dispatch or when the message is cleared) deletes the object. A handler that
// wants to keep the object takes it with release().
#pragma once

#include <memory>

#include "base/MessageData.h"

namespace talk_base {

template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(T* data) : data_(data) {}
  T* data() const { return data_.get(); }
  // Hands the object to the caller; the payload then holds nothing.
  T* release() { return data_.release(); }

 private:
  std::unique_ptr<T> data_;
};

}  // namespace talk_base
