/*
 * Checks random ids, strings and UUIDs for form, length and repeats, including ids drawn by
 * several threads at once. Values are collected in sets, so a set smaller than the number of draws
 * means a repeat; these checks rest on odds too small to matter.
 */
#include "base/Random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace talk_base {
namespace {

TEST(RandomTest, IdsDoNotRepeat) {
  std::set<uint64_t> ids64;
  std::set<uint32_t> ids32;
  for (int i = 0; i < 1000; ++i) {
    ids64.insert(CreateRandomId64());
    ids32.insert(CreateRandomId());
    EXPECT_NE(CreateRandomNonZeroId(), 0u);
  }
  EXPECT_EQ(ids64.size(), 1000u);
  // 1000 draws of 32 bits collide with probability ~1e-4.
  EXPECT_GE(ids32.size(), 999u);
}

TEST(RandomTest, StringsHaveLengthAndAlphabet) {
  EXPECT_EQ(CreateRandomString(0), "");
  std::string s = CreateRandomString(500);
  ASSERT_EQ(s.size(), 500u);
  EXPECT_TRUE(std::regex_match(s, std::regex("[A-Za-z0-9+/]+")));

  std::string digits = CreateRandomString(2000, "0123456789");
  ASSERT_EQ(digits.size(), 2000u);
  std::set<char> seen(digits.begin(), digits.end());
  // A given digit is missing from all the draws with probability 0.9^2000, below 1e-90.
  EXPECT_EQ(seen.size(), 10u);  // every digit appears in 2000 draws
  for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9');
  EXPECT_EQ(CreateRandomString(10, ""), "");
}

TEST(RandomTest, UuidIsVersion4AndUnique) {
  std::set<std::string> seen;
  // The fixed 4 is the version, and [89ab] allows the digits whose top two bits are 10, the
  // variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    std::string uuid = CreateRandomUuid();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomTest, ConcurrentCallersGetDistinctIds) {
  std::vector<std::vector<uint64_t>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& ids : per_thread) {
    // Each thread fills its own vector, and the outer one no longer grows, so no lock is needed.
    // The vectors are merged only after all threads have been joined: 4 times 500 ids.
    threads.emplace_back([&ids] {
      for (int i = 0; i < 500; ++i) ids.push_back(CreateRandomId64());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (auto& ids : per_thread) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 2000u);
}

}  // namespace
}  // namespace talk_base
