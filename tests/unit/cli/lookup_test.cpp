/*
 * Checks the text that borrow_text makes from an instrument's optional map of string fields. One
 * table pairs each map with the expected line, covering a missing map, unknown keys, unknown
 * values and competing keys.
 */
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/lookup.h"

namespace corvane::cli {
namespace {

TEST(LookupTest, BorrowLine) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    std::optional<Fields> fields;
    const char* text;
  };
  // Keys and values match by exact case, so "TRUE" and "y" are shown raw. With several keys
  // present, EASY_TO_BORROW wins over easyToBorrow, which wins over easy_to_borrow.
  const Case cases[] = {
      {std::nullopt, "--"},
      {Fields{}, "--"},
      {Fields{{"borrowStatus", "ETB"}}, "--"},
      {Fields{{"EASY_TO_BORROW", "true"}}, "ETB (Easy to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "1"}}, "ETB (Easy to Borrow)"},
      {Fields{{"easyToBorrow", "Y"}}, "ETB (Easy to Borrow)"},
      {Fields{{"easy_to_borrow", "false"}}, "HTB (Hard to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "0"}}, "HTB (Hard to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "N"}}, "HTB (Hard to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "y"}}, "y (raw)"},
      {Fields{{"EASY_TO_BORROW", "TRUE"}}, "TRUE (raw)"},
      {Fields{{"EASY_TO_BORROW", ""}}, " (raw)"},
      {Fields{{"Easy_To_Borrow", "true"}}, "--"},
      {Fields{{"easyToBorrow", "false"}, {"EASY_TO_BORROW", "true"}}, "ETB (Easy to Borrow)"},
      {Fields{{"easy_to_borrow", "true"}, {"easyToBorrow", "N"}}, "HTB (Hard to Borrow)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(borrow_text(c.fields), c.text)
        << (c.fields ? ::testing::PrintToString(*c.fields) : "no map");
  }
}

}  // namespace
}  // namespace corvane::cli
