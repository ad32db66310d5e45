#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// The configuration text without the `username` and `password` entries of
// [broker]; every other byte (comments, unknown keys and tables, layout) is
// kept. Only entries that stand on lines of their own in a [broker] table
// header section can be cut out that way; anything else (an inline table,
// a dotted `broker.password` key, a value sharing its line with another
// entry) is reported as an error rather than rewritten from the parsed values.
[[nodiscard]] std::expected<std::string, std::string> without_broker_credentials(
    std::string_view text);

}  // namespace corvane
