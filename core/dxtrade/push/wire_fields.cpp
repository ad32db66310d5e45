/*
 * Turns JSON values into C++ values and stops at the first one that does not fit, throwing a
 * `WireFailure` whose text names the value, the expected type, the key and the record. The `as_*`
 * functions check and convert a value already in hand. `Fields` looks keys up in one object and
 * passes what it finds to them, so the lookup decides how a missing key or null is treated and the
 * conversion decides which types are accepted.
 */
#include "core/dxtrade/push/wire_fields.h"

#include <limits>

#include <fmt/format.h>

#include "core/model/float_text.h"

namespace corvane::dxtrade::push::wire {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", json_number_text(v.get<double>()));
    case json::value_t::string:
      // `dump` adds the quotes and escapes; the `replace` handler matters because the default one
      // throws on invalid UTF-8, which would lose the failure being described.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

void fail_type(const json& value, std::string_view expected, std::string_view record,
               std::string_view key) {
  throw WireFailure{fmt::format("invalid type: {}, expected {} (field `{}` of {})", describe(value),
                                expected, key, record)};
}

void fail_missing(std::string_view record, std::string_view key) {
  throw WireFailure{fmt::format("missing field `{}` (in {})", key, record)};
}

std::string as_text(const json& v, std::string_view record, std::string_view key) {
  if (!v.is_string())
    fail_type(v, "a string", record, key);
  return v.get_ref<const std::string&>();
}

double as_number(const json& v, std::string_view record, std::string_view key) {
  // Integers pass too, so 5 reads as 5.0, while numeric text such as "5" fails.
  if (!v.is_number())
    fail_type(v, "f64", record, key);
  return v.get<double>();
}

std::int64_t as_integer(const json& v, std::string_view record, std::string_view key) {
  // Unsigned must be tested first: `is_number_integer` is also true for unsigned values, and
  // reading 9223372036854775808 as signed would wrap to a negative number instead of failing.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw WireFailure{fmt::format("invalid value: {}, expected i64 (field `{}` of {})",
                                    describe(v), key, record)};
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer())
    return v.get<std::int64_t>();
  // A float ends here even when it is whole: 5.0 is rejected, not truncated.
  fail_type(v, "i64", record, key);
}

Fields::Fields(const json& object, std::string_view record) : object_(object), record_(record) {
  // `find` on a non-object just reports nothing found, so without this check an array or number
  // would read as a record with every key missing. Only a reference to the object and a view of
  // the record name are kept; both must outlive this reader.
  if (!object.is_object()) {
    throw WireFailure{
        fmt::format("invalid type: {}, expected struct {}", describe(object), record)};
  }
}

const json* Fields::member(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

const json* Fields::present(std::string_view key) const {
  const json* v = member(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

const json& Fields::required(std::string_view key) const {
  const json* v = member(key);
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

std::optional<bool> Fields::flag(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_boolean())
    fail_type(*v, "a boolean", record_, key);
  return v->get<bool>();
}

std::optional<std::vector<std::string>> Fields::text_list(std::string_view key) const {
  const json* v = present(key);
  if (!v)
    return std::nullopt;
  // An absent list gives no value, whereas `[]` gives an empty vector. Null is tolerated only for
  // the list itself: `["a", null]` fails on its second item.
  if (!v->is_array())
    fail_type(*v, "a sequence", record_, key);
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& item : *v)
    out.push_back(as_text(item, record_, key));
  return out;
}

std::string Fields::text_or(std::string_view key, std::string fallback) const {
  // Looks up with `member` rather than `present`, so an explicit null reaches `as_text` and fails
  // there instead of silently becoming the fallback.
  const json* v = member(key);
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

}  // namespace corvane::dxtrade::push::wire
