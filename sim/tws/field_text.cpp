/*
 * Turns scenario JSON into the text of message fields, and such text back into integers. text()
 * and price() look up a key and treat null like a missing one; price() prints numbers its own way
 * and hands other values to text(). No state is kept between calls, so results depend on the
 * arguments alone.
 */
#include "sim/tws/field_text.h"


#include "core/ibkr/tws/wire.h"

namespace corvane::sim::tws {

using json = nlohmann::json;
using corvane::tws::format_decimal;
using corvane::tws::format_double;

std::string text(const json& j, const char* key, const std::string& fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    return fallback;
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  // Must come before is_number(), which is true for integers as well and would send them to
  // format_decimal().
  if (it->is_number_integer()) {
    return std::to_string(it->get<long long>());
  }
  if (it->is_number()) {
    return format_decimal(it->get<double>());
  }
  if (it->is_boolean()) {
    return it->get<bool>() ? "1" : "0";
  }
  return it->dump();
}

std::string price(const json& j, const char* key, const std::string& absent) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    return absent;
  }
  if (it->is_number()) {
    return format_double(it->get<double>());
  }
  return text(j, key);
}


int to_int(const std::string& s, int fallback) {
  auto v = corvane::tws::parse_integer(s);
  return v ? static_cast<int>(*v) : fallback;
}

Fields error_notice(const std::string& target, const std::string& code,
                    const std::string& message) {
  return {"4", "2", target, code, message, ""};
}

}  // namespace corvane::sim::tws
