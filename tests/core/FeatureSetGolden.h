// The golden feature-set files of tests/core/data, shared by the container and the
// reader tests: the plain XML and its enciphered container made with the default key.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace feature_set_golden {

inline const std::string kDatPath = std::string(QV_TEST_DATA_DIR) + "/FeatureSet.golden.dat";
inline const std::string kXmlPath = std::string(QV_TEST_DATA_DIR) + "/FeatureSet.golden.xml";

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Dat() { return ReadWhole(kDatPath); }
inline std::string Xml() { return ReadWhole(kXmlPath); }

}  // namespace feature_set_golden
