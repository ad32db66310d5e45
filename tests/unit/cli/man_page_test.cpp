// The manual page against the grammar it is made from: every command,
// argument and option is in it, and so are the exit statuses and the
// configuration's keys; text reaches roff as text.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/exit_statuses.h"
#include "cli/grammar.h"
#include "cli/man_page.h"
#include "core/config/config.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;

struct EscapeCase {
  std::string_view text;
  std::string_view roff;
};

TEST(ManPageTest, TextIsEscapedForRoff) {
  const EscapeCase cases[] = {
      {"--json", "\\-\\-json"},
      {"C:\\path", "C:\\epath"},
      // A line that starts with a dot or an apostrophe would be a request.
      {".config", "\\&.config"},
      {"one\n'two", "one\n\\&'two"},
      {"a.b 'c'", "a.b 'c'"},
      {"did you mean \u2014 this", "did you mean \\[u2014] this"},
      {"caf\u00e9", "caf\\[u00E9]"},
      {"\U0001F600", "\\[u1F600]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(roff_escaped(c.text), c.roff);
  }
}

class ManPageOfGrammarTest : public ::testing::Test {
 protected:
  // Must stay declared before `page`, which is built from it: members are initialised in the order
  // of their declaration.
  const CommandSpec tree = command_tree();
  // Fixed version, date and directory, so the tests can look for them literally in the page.
  const std::string page =
      man_page(tree, {.version = "1.2.3", .date = "2027-01-02", .module_dir = "../lib/corvane"});
};

TEST_F(ManPageOfGrammarTest, HasEveryCommandArgumentAndOption) {
  for (const auto& [path, c] : command_levels(tree)) {
    SCOPED_TRACE(path);
    // The empty path is the program itself, which has no heading of its own among the commands.
    if (!path.empty()) {
      EXPECT_THAT(page, HasSubstr(".SS \"" + roff_escaped(path) + "\"\n"));
    }
    // Arguments are set in italics (\fI) and options in bold (\fB). The expected text goes through
    // `roff_escaped`, since the page holds names and help in escaped form.
    for (const auto& p : c->positionals) {
      EXPECT_THAT(page, HasSubstr("\\fI" + roff_escaped(p.name) + "\\fR"));
    }
    for (const auto& o : c->options) {
      // Every spelling of an option must appear, not just the first.
      for (const auto& name : o.names) {
        EXPECT_THAT(page, HasSubstr("\\fB" + roff_escaped(name) + "\\fR"));
      }
      EXPECT_THAT(page, HasSubstr(roff_escaped(o.help)));
    }
  }
}

TEST_F(ManPageOfGrammarTest, HasTheExitStatusesAndTheConfigurationKeys) {
  EXPECT_THAT(page, HasSubstr(".TH CORVANE\\-CLI 1 \"2027-01-02\" \"corvane\\-cli 1.2.3\""));
  std::vector<int> statuses;
  for (const auto& e : exit_status_meanings())
    statuses.push_back(e.status);
  // Exactly these three, in this order: a new exit status fails here until the test is told of it.
  EXPECT_THAT(statuses, ::testing::ElementsAre(0, 1, 2));
  for (const auto& e : exit_status_meanings()) {
    SCOPED_TRACE(e.status);
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + std::to_string(e.status) + "\\fR\n" +
                                roff_escaped(e.meaning) + "\n"));
  }
  // Goes through the schema itself, so a key added there must reach the page as well.
  for (const auto& table : config_schema()) {
    for (const auto& key : table.keys) {
      SCOPED_TRACE(table.table + "." + key);
      EXPECT_THAT(page, HasSubstr("\\fB" + roff_escaped(key) + "\\fR"));
    }
  }
  // The directory given to `man_page` must come out joined to the module's file name.
  EXPECT_THAT(page, HasSubstr("../lib/corvane/corvane\\-dxtrade.so\\fR"));
}

}  // namespace
}  // namespace corvane::cli
