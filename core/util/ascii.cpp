/*
 * Locale-independent case folding, comparison and trimming, built on the header's single-character
 * overloads.
 */
#include "core/util/ascii.h"

#include <algorithm>

namespace corvane {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_istarts_with(a, b);
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  // The size check must come first: `std::equal` reads `prefix.size()` characters from `text`
  // unchecked.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  // For " ab ", first is 1 and last is 2, giving length 2. The result views the caller's buffer.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace corvane
