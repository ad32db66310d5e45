/*
 * Pads, shortens and formats text for columns, counting UTF-8 code points by skipping continuation
 * bytes. The padding and cutting functions all rest on that one byte test.
 */
#include "cli/columns.h"

#include <cmath>

#include <fmt/format.h>

namespace corvane::cli {

namespace {
// Continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them alone.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if (starts_char(c))
      ++n;
  }
  return n;
}

std::string left(std::string_view s, std::size_t width) {
  std::string out(s);
  // The test also keeps the unsigned subtraction from wrapping.
  if (const auto n = char_count(s); n < width)
    out.append(width - n, ' ');
  return out;
}

std::string right(std::string_view s, std::size_t width) {
  std::string out;
  if (const auto n = char_count(s); n < width)
    out.append(width - n, ' ');
  out += s;
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Cuts before the start of character n, never inside one: "aéb" with n = 2 stops at byte 3 and
    // keeps "aé".
    if (starts_char(s[i]) && seen++ == n)
      return std::string(s.substr(0, i));
  }
  return std::string(s);
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value))
    return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

// The view borrows from the optional, which must outlive it.
std::string_view or_unknown(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("?");
}

}  // namespace corvane::cli
