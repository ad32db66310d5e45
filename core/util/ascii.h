#pragma once

#include <string>
#include <string_view>

// ASCII-only text helpers for protocol words: header names, statuses, codes
// and symbols compare and fold the same whatever the process's locale (the
// <cctype> functions follow it, and in a Turkish locale "i" does not
// upper-case to "I").
namespace corvane {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal apart from the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// `text` begins with `prefix`, apart from the case of ASCII letters.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// `text` without the ASCII white space (space, tab, CR, LF, FF, VT) at
// either end.
std::string_view trim(std::string_view text);

}  // namespace corvane
