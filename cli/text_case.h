#pragma once

#include <string>
#include <string_view>

namespace corvane::cli {

// Full Unicode upper-casing of UTF-8 text ("ß" becomes "SS"), independent
// of the computer's locale. Bytes that are not UTF-8 are left as they are.
std::string unicode_upper(std::string_view text);

}  // namespace corvane::cli
