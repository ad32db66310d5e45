/*
 * Checks which diagnostic lines reach a sink and in what form, and how debug_form spells strings,
 * numbers, optionals, lists and maps. The diagnostics tests send lines through Diagnostics into a
 * sink that keeps the text, then compare it as a whole. The debug and quiet switches decide which
 * lines get that far.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/diagnostics.h"
#include "tests/support/capture.h"
#include "core/model/debug_form.h"
#include "tests/unit/model/test_support.h"

namespace corvane {
namespace {

// Which byte strings count as UTF-8 is the table in utf8_test.cpp.
TEST(DebugSwitchTest, SetToAnyValidUnicodeValue) {
  EXPECT_FALSE(debug_switch_from(nullptr));
  // Presence decides, not the value: an empty string and "0" both switch debug on, while a null
  // pointer or bytes that aren't UTF-8 leave it off.
  EXPECT_TRUE(debug_switch_from(""));
  EXPECT_TRUE(debug_switch_from("1"));
  EXPECT_TRUE(debug_switch_from("0"));
  EXPECT_TRUE(debug_switch_from("caf\xC3\xA9 \xF0\x9F\x93\x88"));
  EXPECT_FALSE(debug_switch_from("\xFF"));
}

// Holds a pointer because the formatter receives the value as const and must still count its
// calls. The int has to outlive the log call.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace corvane

// A specialization of fmt::formatter can't be declared inside corvane, so the namespaces are
// closed before it and reopened after. Parsing of the format spec is inherited from the
// string_view formatter.
template <>
struct fmt::formatter<corvane::Counted> : fmt::formatter<std::string_view> {
  auto format(const corvane::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace corvane {
namespace {

TEST(DiagnosticsTest, DebugLinesAreFormattedOnlyWhenTheyAreWritten) {
  int formatted = 0;
  test::Captured off(false);
  off.diag().debug(Log::State, "{}\n", Counted{&formatted});
  EXPECT_EQ(off.text(), "");
  // The argument was handed to debug(), yet its formatter never ran: a switched-off line costs no
  // formatting.
  EXPECT_EQ(formatted, 0);

  test::Captured on(true);
  on.diag().debug(Log::State, "{}\n", Counted{&formatted});
  EXPECT_EQ(on.text(), "[state] counted\n");
  // Tag and text must arrive as one write; with two, another thread's output could fall between
  // them.
  EXPECT_EQ(on.writes(), 1);
  EXPECT_EQ(formatted, 1);
}

// Every category writes its own tag, so two spellings of one cannot arise.
TEST(DiagnosticsTest, EveryCategoryHasItsTag) {
  const std::pair<Log, std::string_view> tags[] = {
      {Log::Auth, "[auth]"},     {Log::Connect, "[connect]"}, {Log::Depth, "[depth]"},
      {Log::Ibkr, "[ibkr]"},     {Log::Instruments, "[instruments]"},
      {Log::Order, "[order]"},   {Log::Orders, "[orders]"},   {Log::Quotes, "[quotes]"},
      {Log::State, "[state]"},   {Log::Tas, "[tas]"},         {Log::Ws, "[ws]"},
  };
  for (const auto& [category, tag] : tags) {
    SCOPED_TRACE(tag);
    // Debug is off here because progress lines don't need that switch.
    test::Captured captured(false);
    captured.diag().progress(category, "x {}\n", 1);
    EXPECT_EQ(captured.text(), std::string(tag) + " x 1\n");
  }
}

// Which kinds of line reach the sink, and as what: the quiet rule in one table.
class RecordingSink final : public ErrorSink {
 public:
  // The prefix records which of the two functions was called, which the text alone wouldn't show.
  // Appending to one string also makes the order of the calls part of the comparison.
  void write(std::string_view text) override { seen += "write:" + std::string(text); }
  void write_problem(std::string_view text) override { seen += "problem:" + std::string(text); }
  std::string seen;
};

TEST(DiagnosticsTest, QuietKeepsProblemsOnlyAndDebugNeedsItsSwitch) {
  struct Case {
    const char* name;
    Diagnostics::Switches switches;
    const char* seen;
  };
  // Switches are given as {debug, quiet}. Quiet wins over debug, so {true, true} sees the same two
  // problem lines as {false, true}. The _text calls add no tag.
  const Case cases[] = {
      {"plain", {false, false},
       "write:[ws] progress\nproblem:[ws] problem\nwrite:text\nproblem:problem text\n"},
      {"debug",
       {true, false},
       "write:[ws] debug\nwrite:[ws] progress\nproblem:[ws] problem\nwrite:text\n"
       "problem:problem text\n"},
      {"quiet", {false, true}, "problem:[ws] problem\nproblem:problem text\n"},
      {"quiet debug", {true, true}, "problem:[ws] problem\nproblem:problem text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps its own handle to the sink so that it can read what was recorded through
    // diag.
    auto sink = std::make_shared<RecordingSink>();
    const Diagnostics diag(sink, c.switches);
    EXPECT_EQ(diag.debug_on(), c.switches.debug && !c.switches.quiet);
    diag.debug(Log::Ws, "debug\n");
    diag.progress(Log::Ws, "progress\n");
    diag.problem(Log::Ws, "problem\n");
    diag.progress_text("text\n");
    diag.problem_text("problem text\n");
    EXPECT_EQ(sink->seen, c.seen);
  }
}

TEST(DiagnosticsTest, SilentAndSinklessWriteNothing) {
  Diagnostics::silent()->problem(Log::Ws, "gone\n");
  // A null sink is accepted: the line is dropped, but debug_on() still reports the switch.
  const Diagnostics sinkless(nullptr, {true, false});
  sinkless.problem(Log::Ws, "gone\n");
  EXPECT_TRUE(sinkless.debug_on());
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
  // A whole number keeps its ".0", which tells a double from an integer such as the 42 below.
  EXPECT_EQ(debug_form(std::optional<double>{100000.0}), "Some(100000.0)");
  EXPECT_EQ(debug_form(std::optional<double>{-312.4}), "Some(-312.4)");
  EXPECT_EQ(debug_form(std::optional<std::int64_t>{42}), "Some(42)");
  EXPECT_EQ(debug_form(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_form(std::vector<std::string>{"A", "B"}), "[\"A\", \"B\"]");
  EXPECT_EQ(debug_form(std::map<std::string, std::string>{}), "{}");
  // std::map iterates in key order, so "a" is printed before "k" although it was inserted second.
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
