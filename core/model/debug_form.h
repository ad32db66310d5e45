#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The "debug form" of values in diagnostic lines: None / Some(…),
// texts in double quotes with escapes, lists as ["A", "B"], maps as
// {"k": "v"} in ascending key order.
namespace corvane {

std::string debug_form(std::string_view text);  // "text" with \" \\ \n \t \r \0 \u{..}
std::string debug_form(const std::optional<std::string>& text);
std::string debug_form(const std::optional<double>& number);
std::string debug_form(const std::optional<std::int64_t>& number);
std::string debug_form(const std::vector<std::string>& list);
std::string debug_form(const std::map<std::string, std::string>& map);
std::string debug_form(const std::map<std::string, std::map<std::string, std::string>>& map);
std::string debug_form(const std::optional<std::map<std::string, std::string>>& map);

}  // namespace corvane
