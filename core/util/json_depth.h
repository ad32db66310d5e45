#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Deeper than any answer of the platforms here (a handful of levels), far
// below what recursive copies and printing of a parsed value can survive.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The reason to refuse `text` before parsing it, when its arrays and objects
// nest deeper than `limit`; nothing otherwise. Brackets inside strings do not
// count. Linear, and independent of whether the rest of the text is valid.
std::optional<std::string> json_nesting_error(std::string_view text,
                                              std::size_t limit = kMaxJsonDepth);

}  // namespace corvane
