#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/lookup.h"
#include "cli/upper_case.h"

namespace corvane::cli {
namespace {

TEST(LookupTest, BorrowLine) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    std::optional<Fields> fields;
    const char* text;
  };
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

TEST(LookupTest, FullUnicodeUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"aapl", "AAPL"},
      {"brk.b", "BRK.B"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},                                 // ß -> SS
      {"\xEF\xAC\x81x", "FIX"},                    // the ligature fi
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
      {"i", "I"},                                  // no Turkish dotted I
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(to_upper_full(in), out) << in;
}

}  // namespace
}  // namespace corvane::cli
