#include <gtest/gtest.h>

#include <sstream>

#include "cli/terminal_stream.h"
#include "core/util/terminal_text.h"

namespace corvane {
namespace {

TEST(TerminalTextTest, ControlsAShowCannotPerformAreReplaced) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain ACC-1 \xC3\xA9t\xC3\xA9", "plain ACC-1 \xC3\xA9t\xC3\xA9"},
      {"line\nand\ttab", "line\nand\ttab"},
      {"\x1B]0;pwned\x07name", "\xEF\xBF\xBD]0;pwned\xEF\xBF\xBDname"},
      {"\x1B[2J\rX\x7F", "\xEF\xBF\xBD[2J\xEF\xBF\xBDX\xEF\xBF\xBD"},
      {"C1 CSI \xC2\x9B"
       "31m",
       "C1 CSI \xEF\xBF\xBD"
       "31m"},
      {"not C1: \xC2\xA0 \xC2", "not C1: \xC2\xA0 \xC2"},
      {"invalid \xFF stays", "invalid \xFF stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(terminal_safe(c.in), c.out);
  }
}

TEST(TerminalTextTest, StreamFilterHandlesControlsSplitAcrossWrites) {
  std::ostringstream target;
  {
    cli::TerminalGuard guard(target);
    target << "Account: evil\xC2";
    target << "\x9B"
              "2J"
           << '\x1B' << "\n";
    target << "ends with \xC2";
  }
  EXPECT_EQ(target.str(),
            "Account: evil\xEF\xBF\xBD"
            "2J\xEF\xBF\xBD\nends with \xC2");
}

}  // namespace
}  // namespace corvane
