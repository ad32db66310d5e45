/*
 * Turns the members of a parsed JSON object into C++ values and words the error when one breaks
 * its rule. `member`, `present` and `required` settle what missing and null mean, and the typed
 * readers build on the first two. They check the type themselves or through the `as_` functions,
 * and a broken rule is thrown as `Failure` with a text built from `describe`. `Fields` keeps a
 * reference to the object and a view of the record name, so both must outlive it.
 */
#include "core/dxtrade/wire/json_fields.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/util/float_text.h"

namespace corvane::json_read {

// Scalars show their value, while arrays and objects show only their kind, which keeps a large
// value out of the message.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", json_number_text(v.get<double>()));
    case json::value_t::string:
      // A value built in code may hold bytes that are not UTF-8; show them
      // replaced rather than fail while reporting another failure.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

void fail_type(const json& value, std::string_view expected, std::string_view record,
               std::string_view key) {
  // For the number 5 in field `symbol` of a record named Order, where a string is due: "invalid
  // type: integer `5`, expected a string (field `symbol` of Order)".
  throw Failure{fmt::format("invalid type: {}, expected {} (field `{}` of {})", describe(value),
                            expected, key, record)};
}

void fail_value(const json& value, std::string_view expected, std::string_view record,
                std::string_view key) {
  // For a value of the right type that does not fit the range; a wrong type goes to fail_type.
  throw Failure{fmt::format("invalid value: {}, expected {} (field `{}` of {})", describe(value),
                            expected, key, record)};
}

void fail_missing(std::string_view record, std::string_view key) {
  throw Failure{fmt::format("missing field `{}` (in {})", key, record)};
}

std::optional<std::string> identifier_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return std::nullopt;
    case json::value_t::string: return value.get_ref<const std::string&>();
    case json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float: {
      double d = value.get<double>();
      // JSON has no notation for NaN or infinity, so the library dumps them as null and the text
      // is "null". Only a value built in code can be one.
      return std::isfinite(d) ? json_number_text(d) : value.dump();
    }
    // Booleans, arrays and objects become compact JSON. Bytes that are not UTF-8 are replaced,
    // since the dump would throw on them otherwise.
    default: return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

std::string as_text(const json& v, std::string_view record, std::string_view key) {
  if (!v.is_string())
    fail_type(v, "a string", record, key);
  return v.get_ref<const std::string&>();
}

double as_number(const json& v, std::string_view record, std::string_view key) {
  // Integers pass as well and are converted; beyond 2^53 a double may not hold them exactly.
  if (!v.is_number())
    fail_type(v, "f64", record, key);
  return v.get<double>();
}

std::int64_t as_integer(const json& v, std::string_view record, std::string_view key) {
  // Tested first because the library's is_number_integer is true for unsigned values too. Without
  // this branch 9223372036854775808 would be forced into the signed type; here it fails as an
  // invalid value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail_value(v, "i64", record, key);
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer())
    return v.get<std::int64_t>();
  // A float lands here even when it is whole: 5.0 is not taken as 5.
  fail_type(v, "i64", record, key);
}

Fields::Fields(const json& object, std::string_view record) : object_(object), record_(record) {
  // The lookups below rely on this check, so they do not ask again whether they hold an object.
  if (!object.is_object())
    throw Failure{fmt::format("invalid type: {}, expected struct {}", describe(object), record)};
}

const json* Fields::member(std::string_view key) const {
  auto it = object_.find(key);
  // The pointer leads into the caller's object and lasts only as long as that member does.
  return it == object_.end() ? nullptr : &*it;
}

const json* Fields::present(std::string_view key) const {
  const json* v = member(key);
  // This is where missing and null become one for the lenient readers. The `_or` readers call
  // `member` instead, to keep them apart.
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

const json& Fields::required(std::string_view key) const {
  const json* v = member(key);
  // The two cases are worded apart: a missing key reads "missing field", a null reads "invalid
  // type: null, expected a value".
  if (v == nullptr)
    fail_missing(record_, key);
  if (v->is_null())
    fail_type(*v, "a value", record_, key);
  return *v;
}

std::optional<std::string> Fields::text(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  return as_text(*v, record_, key);
}

std::optional<std::string> Fields::identifier(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  return identifier_text(*v);
}

std::optional<double> Fields::amount(std::string_view key) const {
  const json* v = present(key);
  // A string such as "12.5" gives no value and no failure, unlike in `number`.
  if (!v || !v->is_number())
    return std::nullopt;
  return v->get<double>();
}

std::optional<double> Fields::number(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  return as_number(*v, record_, key);
}

std::optional<std::int64_t> Fields::integer(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  return as_integer(*v, record_, key);
}

std::optional<std::int32_t> Fields::small_integer(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  // True for signed and unsigned integers alike, so only floats and non-numbers fail here. The
  // range is checked next.
  if (!v->is_number_integer())
    fail_type(*v, "i32", record_, key);
  bool in_range = false;
  // Unsigned values are compared as unsigned. Read as signed first, 18446744073709551615 would
  // turn into -1 and pass the range check.
  if (v->is_number_unsigned()) {
    in_range = v->get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  } else {
    const auto i = v->get<std::int64_t>();
    in_range = i >= std::numeric_limits<std::int32_t>::min() &&
               i <= std::numeric_limits<std::int32_t>::max();
  }
  if (!in_range)
    fail_value(*v, "i32", record_, key);
  // Cannot lose anything, as the value is known to fit in 32 bits by now.
  return static_cast<std::int32_t>(v->get<std::int64_t>());
}

std::optional<bool> Fields::flag(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_boolean())
    fail_type(*v, "a boolean", record_, key);
  return v->get<bool>();
}

std::optional<RawJson> Fields::raw(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  return RawJson(*v);
}

std::optional<std::vector<std::string>> Fields::text_list(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_array())
    fail_type(*v, "a sequence", record_, key);
  std::vector<std::string> out;
  out.reserve(v->size());
  // One element that is not a string, null included, fails the whole list. The message names the
  // list's key, not the position.
  for (const json& item : *v)
    out.push_back(as_text(item, record_, key));
  return out;
}

std::optional<std::map<std::string, std::string>> Fields::text_map(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_object())
    fail_type(*v, "a map", record_, key);
  std::map<std::string, std::string> out;
  // A failure names the field that holds the map, not the inner key `k`.
  for (const auto& [k, item] : v->items())
    out.emplace(k, as_text(item, record_, key));
  return out;
}

std::string Fields::text_or(std::string_view key, std::string fallback) const {
  const json* v = member(key);
  // A null member is found, so it reaches as_text and fails; the fallback is used only when the
  // key is missing. `number_or` and `integer_or` follow the same pattern.
  return v ? as_text(*v, record_, key) : std::move(fallback);
}

double Fields::number_or(std::string_view key, double fallback) const {
  const json* v = member(key);
  return v ? as_number(*v, record_, key) : fallback;
}

std::int64_t Fields::integer_or(std::string_view key, std::int64_t fallback) const {
  const json* v = member(key);
  return v ? as_integer(*v, record_, key) : fallback;
}

// Works on a bare value, with no record or field name to report, so a bad member is named by its
// own key. The first one ends the reading, and no partial map is returned.
std::map<std::string, std::string> text_map_of(const json& value) {
  if (!value.is_object())
    throw Failure{fmt::format("invalid type: {}, expected a map", describe(value))};
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : value.items()) {
    if (!item.is_string()) {
      throw Failure{
          fmt::format("invalid type: {}, expected a string (member `{}`)", describe(item), k)};
    }
    out.emplace(k, item.get_ref<const std::string&>());
  }
  return out;
}

}  // namespace corvane::json_read
