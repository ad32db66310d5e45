#pragma once

#include <string>
#include <string_view>

namespace corvane::cli {

// Full Unicode upper-casing of UTF-8 text, independent of the user's locale
// ("straße" -> "STRASSE"). Bytes that are not UTF-8 become U+FFFD.
std::string to_upper_full(std::string_view text);

}  // namespace corvane::cli
