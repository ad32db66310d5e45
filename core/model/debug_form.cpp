/*
 * Renders values as text for diagnostic lines through overloads that build on each other. Strings
 * inside optionals, lists and maps all go through the string_view overload, so quoting and
 * escaping happen in one place. The nested and optional maps reuse the plain map form for their
 * contents.
 */
#include "core/model/debug_form.h"

#include <fmt/format.h>

#include "core/util/float_text.h"

namespace corvane {

std::string debug_form(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c < 0x20
    // test; as unsigned it is copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_form(const std::optional<std::string>& text) {
  // The explicit string_view is needed: a std::string converts equally well to this optional
  // overload, making the call ambiguous. An empty text gives Some(""), distinct from None.
  return text ? fmt::format("Some({})", debug_form(std::string_view(*text))) : "None";
}

std::string debug_form(const std::optional<double>& number) {
  return number ? fmt::format("Some({})", debug_float_text(*number)) : "None";
}

std::string debug_form(const std::optional<std::int64_t>& number) {
  return number ? fmt::format("Some({})", *number) : "None";
}

std::string debug_form(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i)
      out += ", ";
    out += debug_form(std::string_view(list[i]));
  }
  out += ']';
  return out;
}

std::string debug_form(const std::map<std::string, std::string>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first)
      out += ", ";
    first = false;
    out += debug_form(std::string_view(k));
    out += ": ";
    out += debug_form(std::string_view(v));
  }
  out += '}';
  return out;
}

std::string debug_form(const std::map<std::string, std::map<std::string, std::string>>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first)
      out += ", ";
    first = false;
    out += debug_form(std::string_view(k));
    out += ": ";
    out += debug_form(v);
  }
  out += '}';
  return out;
}

std::string debug_form(const std::optional<std::map<std::string, std::string>>& map) {
  return map ? fmt::format("Some({})", debug_form(*map)) : "None";
}

}  // namespace corvane
