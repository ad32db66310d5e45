/*
 * Checks the edit count between two words and the suggestion built on it, which offers a near
 * candidate or nothing at all.
 */
#include "core/util/edit_distance.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Swapping neighbours costs one edit, but a swapped pair may not be edited again. Otherwise "ca"
// would reach "abc" in two steps, through "ac".
TEST(EditDistanceTest, CountsEachKindOfEdit) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},           {"status", "status", 0}, {"", "abc", 3},
      {"statsu", "status", 1},  // adjacent transposition
      {"stats", "status", 1},   // deletion
      {"statuss", "status", 1}, {"brokr_type", "broker_type", 1},
      {"xyz", "status", 6},     {"ca", "abc", 3},  // no transposition across an insertion
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on argument order, so insertions and deletions have to cost the
    // same.
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(EditDistanceTest, SuggestsOnlyNearCandidates) {
  const std::vector<std::string> commands = {"status", "positions", "orders", "order-history",
                                             "locate"};
  EXPECT_EQ(closest_match("statsu", commands), "status");
  EXPECT_EQ(closest_match("order", commands), "orders");
  EXPECT_EQ(closest_match("positons", commands), "positions");
  EXPECT_EQ(closest_match("order-histroy", commands), "order-history");
  // Short words get no far-fetched suggestion.
  EXPECT_EQ(closest_match("x", commands), std::nullopt);
  // Two letters could reach any word of the list only by rewriting most of it, so no suggestion is
  // due.
  EXPECT_EQ(closest_match("ls", commands), std::nullopt);
  EXPECT_EQ(closest_match("quote", commands), std::nullopt);
  EXPECT_EQ(closest_match("status", std::vector<std::string>{}), std::nullopt);
}

}  // namespace
}  // namespace corvane
