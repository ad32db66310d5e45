#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Keeps a peer's text from driving the trader's terminal: every control
// character a terminal would act on rather than show (C0 controls other than
// line feed and tab, DEL, and the C1 controls U+0080..U+009F) becomes U+FFFD.
// Everything else, invalid UTF-8 included, passes unchanged.
class TerminalTextFilter {
 public:
  // Appends the filtered form of `text` to `out`. A C1 control split between
  // two calls is still recognised.
  void feed(std::string_view text, std::string& out);
  // Appends what is held back at the end of the input (a lone 0xC2 byte).
  void finish(std::string& out);

 private:
  bool pending_c2_ = false;
};

// The whole text through one filter.
std::string terminal_safe(std::string_view text);

}  // namespace corvane
