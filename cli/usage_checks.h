#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The checks of single command-line values that need neither the
// configuration nor a connection, so a typing error costs no connect. Each
// error is the end of a sentence that starts with the option's name
// ("--timeout: must be ..."), without a line break.
namespace corvane::cli {

// Seconds in plain decimal, a fraction allowed ("45", "2.5"): above zero (at
// least one millisecond) and at most a day.
[[nodiscard]] std::expected<std::chrono::milliseconds, std::string> parse_timeout(
    std::string_view text);

// A length of time with its unit: seconds, minutes or hours ("90s", "10m",
// "1h"), a whole number above zero, at most a week.
[[nodiscard]] std::expected<std::chrono::milliseconds, std::string> parse_idle(
    std::string_view text);

// A TWS API client id: a whole number in plain decimal, 0 to 2^31 - 1.
[[nodiscard]] std::expected<std::int32_t, std::string> parse_client_id(std::string_view text);

// An output form of order-history: "table", "csv" or "json" in any letter
// case, given back in lower case.
[[nodiscard]] std::expected<std::string, std::string> parse_output_form(std::string_view text);

// A shell the completion scripts exist for: "bash", "zsh" or "fish".
[[nodiscard]] std::expected<std::string, std::string> parse_shell(std::string_view text);

// Checks across values. Each gives the whole message when something is wrong.

// `--json` asks for the document form; an explicit `-o` other than json asks
// for another form at the same time.
[[nodiscard]] std::optional<std::string> json_output_conflict(
    bool json, const std::optional<std::string>& explicit_output);

// A locate request's quantity must be positive.
[[nodiscard]] std::optional<std::string> quantity_problem(std::int64_t quantity);

// The global `-a` and order-history's own `-a` name the same thing; two
// different accounts cannot both be meant.
[[nodiscard]] std::optional<std::string> account_conflict(const std::optional<std::string>& global,
                                                          const std::optional<std::string>& own);

}  // namespace corvane::cli
