// What the Jingle fuzz targets share: every element gloox's parser makes of the
// input.
#pragma once

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzzsupport {

// The top-level elements of |data|, as gloox's parser hands them over.
inline std::vector<std::unique_ptr<gloox::Tag>> ParseElements(const uint8_t* data, size_t size) {
  struct Collector : gloox::TagHandler {
    void handleTag(gloox::Tag* tag) override {
      if (tag != nullptr) tags.emplace_back(tag->clone());
    }
    std::vector<std::unique_ptr<gloox::Tag>> tags;
  } collector;
  gloox::Parser parser(&collector);
  std::string text(reinterpret_cast<const char*>(data), size);
  parser.feed(text);
  return std::move(collector.tags);
}

}  // namespace fuzzsupport
