#include "cli/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::cli {

namespace {
bool is_utf8(std::string_view text) {
  // ICU would turn bad bytes into U+FFFD; such text is kept unchanged instead.
  icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string back;
  decoded.toUTF8String(back);
  return back == text;
}
}  // namespace

std::string unicode_upper(std::string_view text) {
  if (!is_utf8(text))
    return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace corvane::cli
