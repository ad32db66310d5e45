#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/debug.h"
#include "core/model/debug_form.h"
#include "tests/unit/model/test_support.h"

namespace corvane {
namespace {

// Which byte strings count as UTF-8 is the table in utf8_test.cpp.
TEST(DebugSwitchTest, SetToAnyValidUnicodeValue) {
  EXPECT_FALSE(debug_switch_from(nullptr));
  EXPECT_TRUE(debug_switch_from(""));
  EXPECT_TRUE(debug_switch_from("1"));
  EXPECT_TRUE(debug_switch_from("0"));
  EXPECT_TRUE(debug_switch_from("caf\xC3\xA9 \xF0\x9F\x93\x88"));
  EXPECT_FALSE(debug_switch_from("\xFF"));
}

struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace corvane

template <>
struct fmt::formatter<corvane::Counted> : fmt::formatter<std::string_view> {
  auto format(const corvane::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace corvane {
namespace {

TEST(DebugLineTest, WrittenOnlyWhenTheSwitchIsOn) {
  test::CapturedErrors captured;
  int formatted = 0;
  {
    ScopedErrorSink sink(captured, false);
    debug_line("[state] {}\n", Counted{&formatted});
  }
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(formatted, 0);
  {
    ScopedErrorSink sink(captured, true);
    debug_line("[state] {}\n", Counted{&formatted});
  }
  EXPECT_EQ(captured.text(), "[state] counted\n");
  EXPECT_EQ(captured.writes(), 1);
  EXPECT_EQ(formatted, 1);
}

TEST(DebugFormTest, OptionalsListsAndMaps) {
  EXPECT_EQ(debug_form(std::optional<std::string>{}), "None");
  EXPECT_EQ(debug_form(std::optional<std::string>{"ACC1"}), "Some(\"ACC1\")");
  EXPECT_EQ(debug_form(std::optional<std::string>{"a\"b\\c\n\t\r"}),
            "Some(\"a\\\"b\\\\c\\n\\t\\r\")");
  EXPECT_EQ(debug_form(std::string_view("x\x01y\x7f\0z", 6)), "\"x\\u{1}y\\u{7f}\\0z\"");
  EXPECT_EQ(debug_form(std::string_view("caf\xC3\xA9")), "\"caf\xC3\xA9\"");
  EXPECT_EQ(debug_form(std::optional<double>{}), "None");
  EXPECT_EQ(debug_form(std::optional<double>{1.5}), "Some(1.5)");
  EXPECT_EQ(debug_form(std::optional<double>{100000.0}), "Some(100000.0)");
  EXPECT_EQ(debug_form(std::optional<double>{-312.4}), "Some(-312.4)");
  EXPECT_EQ(debug_form(std::optional<std::int64_t>{42}), "Some(42)");
  EXPECT_EQ(debug_form(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_form(std::vector<std::string>{"A", "B"}), "[\"A\", \"B\"]");
  EXPECT_EQ(debug_form(std::map<std::string, std::string>{}), "{}");
  EXPECT_EQ(debug_form(std::map<std::string, std::string>{{"k", "v"}, {"a", "b"}}),
            "{\"a\": \"b\", \"k\": \"v\"}");
  EXPECT_EQ(debug_form(std::map<std::string, std::map<std::string, std::string>>{
                {"ACC1", {{"STOCK", "SMART"}, {"ETF", "ARCA"}}}, {"ACC2", {}}}),
            "{\"ACC1\": {\"ETF\": \"ARCA\", \"STOCK\": \"SMART\"}, \"ACC2\": {}}");
  EXPECT_EQ(debug_form(std::optional<std::map<std::string, std::string>>{}), "None");
  EXPECT_EQ(debug_form(std::optional<std::map<std::string, std::string>>{{{"ETB", "true"}}}),
            "Some({\"ETB\": \"true\"})");
}

}  // namespace
}  // namespace corvane
