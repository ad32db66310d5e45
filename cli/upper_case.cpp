#include "cli/upper_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane::cli {

std::string to_upper_full(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale: the default mappings, no language's own rules.
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace corvane::cli
