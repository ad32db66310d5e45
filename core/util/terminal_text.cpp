/*
 * Filters byte by byte, holding back each 0xC2 until the next byte shows whether the pair encodes
 * a C1 control. Call finish() after the last feed(), or a trailing 0xC2 is lost.
 */
#include "core/util/terminal_text.h"

namespace corvane {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

void TerminalTextFilter::feed(std::string_view text, std::string& out) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (pending_c2_) {
      pending_c2_ = false;
      // U+0080..U+009F are encoded as C2 80..C2 9F.
      if (c >= 0x80 && c <= 0x9F) {
        out += kReplacement;
        continue;
      }
      // The held byte goes out before the current one is examined, which may itself be 0xC2 and be
      // held in turn.
      out += '\xC2';
    }
    if (c == 0xC2) {
      pending_c2_ = true;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      out += kReplacement;
    } else {
      out += ch;
    }
  }
}

void TerminalTextFilter::finish(std::string& out) {
  if (pending_c2_)
    out += '\xC2';
  pending_c2_ = false;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  TerminalTextFilter filter;
  filter.feed(text, out);
  filter.finish(out);
  return out;
}

}  // namespace corvane
