/*
 * Scans the text once, tracking only the bracket depth and whether it is inside a string, and
 * stops at the first bracket past the limit.
 */
#include "core/util/json_depth.h"

#include <fmt/format.h>

namespace corvane {

std::optional<std::string> json_nesting_error(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) {
          return fmt::format("nesting deeper than {} levels at byte {}", limit, i + 1);
        }
        break;
      case ']':
      case '}':
        // A closing bracket with nothing open is ignored, since the unsigned depth would otherwise
        // wrap round to a huge value.
        if (depth > 0)
          --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace corvane
