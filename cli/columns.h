#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text columns for the views: widths count characters (code points), not
// bytes; longer values are never cut and push the following columns right.
namespace corvane::cli {

std::size_t char_count(std::string_view s);
// Padded with spaces on the right (`left`) or on the left (`right`).
std::string left(std::string_view s, std::size_t width);
std::string right(std::string_view s, std::size_t width);
// The first `n` characters (the whole text when shorter).
std::string first_chars(std::string_view s, std::size_t n);
// `decimals` digits after the point; NaN prints as "NaN".
std::string fixed(double value, int decimals);
// The text, or "?" when there is none.
std::string_view or_unknown(const std::optional<std::string>& text);

}  // namespace corvane::cli
