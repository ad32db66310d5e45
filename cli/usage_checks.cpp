/*
 * Turns the text of single command-line options into typed values, or into an error text that
 * quotes what was typed. The number parsers settle the shape of the text by hand, let from_chars
 * convert it and then test the range, so each step can rely on the one before. The last three
 * functions judge values that are already parsed and give an empty optional when there is nothing
 * to object to. No state is shared between calls.
 */
#include "cli/usage_checks.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "core/util/ascii.h"

namespace corvane::cli {

namespace {

// Inclusive limit. The error text in parse_timeout spells out 86400 itself, so the two must change
// together.
constexpr double kLongestTimeoutSeconds = 86400.0;

// Empty text fails, so callers may look at front() once this has passed.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// One of `words` ignoring ASCII letter case, given back as listed.
std::optional<std::string> one_of(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (ascii_iequals(text, word))
      return std::string(word);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::chrono::milliseconds, std::string> parse_timeout(std::string_view text) {
  // Digits, then optionally a point and more digits: no sign, exponent,
  // "inf" or "nan", which from_chars alone would take.
  // A leading zero only before the point, as everywhere a number is read.
  const auto point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text.
  const std::string_view whole = text.substr(0, point);
  // The digit test runs first, which keeps front() off an empty string. "0" and "0.5" pass; ".5",
  // "5.", "05" and "1.2.3" do not.
  const bool plain = all_digits(whole) && (whole.size() == 1 || whole.front() != '0') &&
                     (point == std::string_view::npos || all_digits(text.substr(point + 1)));
  double seconds = 0.0;
  if (plain) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A run of digits too large for a double fails here; the negative marker sends it to the same
    // error as badly formed text.
    if (ec != std::errc() || end != text.data() + text.size())
      seconds = -1.0;
  }
  if (!plain || seconds < 0.0) {
    return std::unexpected(
        fmt::format("must be a number of seconds such as 45 or 2.5, got '{}'", text));
  }
  if (seconds > kLongestTimeoutSeconds)
    return std::unexpected(fmt::format("must be at most 86400 seconds (a day), got '{}'", text));
  // Rounded before the zero test: 2.5 gives 2500, 0.0006 gives 1, and 0.0004 gives 0 and is
  // refused.
  const auto ms = std::llround(seconds * 1000.0);
  if (ms < 1)
    return std::unexpected(fmt::format("must be more than zero seconds, got '{}'", text));
  return std::chrono::milliseconds(ms);
}

std::expected<std::chrono::milliseconds, std::string> parse_idle(std::string_view text) {
  const auto problem = [&] {
    return std::unexpected(fmt::format(
        "must be a whole number with s, m or h after it (90s, 10m, 1h), got '{}'", text));
  };
  // A digit and a unit need two characters; this also keeps back() off an empty text.
  if (text.size() < 2)
    return problem();
  const char unit = text.back();
  const std::string_view number = text.substr(0, text.size() - 1);
  // Zero marks an unknown unit. Letter case counts, so "10M" is refused.
  const std::int64_t seconds_per = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
  if (seconds_per == 0 || !all_digits(number) || (number.size() > 1 && number.front() == '0'))
    return problem();
  std::int64_t count = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  // The count is capped before it is multiplied, whatever its unit, so the product is at most
  // 604800 * 3600 = 2177280000 and cannot overflow. A number too big for 64 bits gets the same
  // message.
  if (ec != std::errc() || end != number.data() + number.size() || count > 7 * 24 * 3600)
    return std::unexpected(fmt::format("must be at most a week (168h), got '{}'", text));
  const std::int64_t seconds = count * seconds_per;
  if (seconds < 1)
    return std::unexpected(fmt::format("must be more than zero, got '{}'", text));
  // Catches what the unit makes too long: 168h is exactly 604800 seconds and passes, 169h is
  // 608400 and does not.
  if (seconds > 7 * 24 * 3600)
    return std::unexpected(fmt::format("must be at most a week (168h), got '{}'", text));
  return std::chrono::seconds(seconds);
}

std::expected<std::int32_t, std::string> parse_client_id(std::string_view text) {
  // No leading zero: "010" is not read as anything but ten elsewhere either.
  const bool plain = all_digits(text) && (text.size() == 1 || text.front() != '0');
  std::int32_t id = 0;
  if (plain) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // 2147483648 is all digits but does not fit, so from_chars reports an error and control falls
    // through to the shared message.
    if (ec == std::errc() && end == text.data() + text.size())
      return id;
  }
  return std::unexpected(
      fmt::format("must be a whole number from 0 to 2147483647, got '{}'", text));
}

std::expected<std::string, std::string> parse_output_form(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kForms = {"table", "csv", "json"};
  if (auto form = one_of(text, kForms))
    return *form;
  return std::unexpected(fmt::format("must be table, csv or json, got '{}'", text));
}

std::expected<std::string, std::string> parse_shell(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kShells = {"bash", "zsh", "fish"};
  // Unlike the output form, letter case counts here: "Bash" is refused.
  for (std::string_view shell : kShells) {
    if (text == shell)
      return std::string(shell);
  }
  return std::unexpected(fmt::format("must be bash, zsh or fish, got '{}'", text));
}

std::optional<std::string> json_output_conflict(bool json,
                                                const std::optional<std::string>& explicit_output) {
  // An exact comparison that relies on the lower-case form parse_output_form gives back; "JSON"
  // would count as a conflict here.
  if (!json || !explicit_output || *explicit_output == "json")
    return std::nullopt;
  return fmt::format("--json and --output {} ask for two different forms; give one of them",
                     *explicit_output);
}

std::optional<std::string> quantity_problem(std::int64_t quantity) {
  if (quantity > 0)
    return std::nullopt;
  return "Quantity must be a positive number.";
}

std::optional<std::string> account_conflict(const std::optional<std::string>& global,
                                            const std::optional<std::string>& own) {
  // The same account given twice is accepted. Ids are compared character by character, so a
  // difference in letter case makes two accounts.
  if (!global || !own || *global == *own)
    return std::nullopt;
  return fmt::format("two different accounts given: {} and {}; give one -a/--account", *global,
                     *own);
}

}  // namespace corvane::cli
