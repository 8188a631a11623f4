// A read-only view of bytes that the hashing, encoding and cipher calls take, so
// one signature serves callers holding text (std::string, string literals) and
// callers holding binary buffers (vectors, arrays, pointer and length).
// It does not own the bytes: they must outlive the view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talk_base {

class ByteView {
 public:
  constexpr ByteView() = default;
  ByteView(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  ByteView(std::string_view text) : ByteView(text.data(), text.size()) {}
  ByteView(const std::string& text) : ByteView(text.data(), text.size()) {}
  // A zero-terminated text, without its terminator; null reads as empty.
  ByteView(const char* text) : ByteView(text, text ? std::strlen(text) : 0) {}
  ByteView(const std::vector<uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}
  ByteView(std::span<const uint8_t> bytes) : ByteView(bytes.data(), bytes.size()) {}
  template <size_t N>
  ByteView(const std::array<uint8_t, N>& bytes) : ByteView(bytes.data(), N) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view AsStringView() const {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace talk_base
