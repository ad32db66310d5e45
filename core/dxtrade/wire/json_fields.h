#pragma once

// The one reader of JSON record fields, for the platform's records wherever
// they arrive (pushed bodies, REST answers). Include it from .cpp files only:
// it brings in the whole JSON library.
//
// A field that breaks its rule is thrown as `Failure` inside a reader and
// caught once at the reader's public entry point (`guarded`), so a reader can
// stop at the first bad field without threading errors through every line.
// The texts follow serde's wording, so that an error reads the same whichever
// record or back end reports it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/error.h"
#include "core/model/raw_json.h"

namespace corvane::json_read {

using nlohmann::json;

struct Failure {
  std::string message;
};

// How a value shows in an error message ("string \"abc\"", "integer `5`").
std::string describe(const json& value);

[[noreturn]] void fail_type(const json& value, std::string_view expected, std::string_view record,
                            std::string_view key);
[[noreturn]] void fail_value(const json& value, std::string_view expected, std::string_view record,
                             std::string_view key);
[[noreturn]] void fail_missing(std::string_view record, std::string_view key);

// Runs a throwing reader and turns its `Failure` into a `Json` error.
template <typename Fn>
auto guarded(Fn fn) -> Result<decltype(fn())> {
  try {
    return fn();
  } catch (const Failure& failure) {
    return std::unexpected(BrokerError::json(failure.message));
  }
}

// The lenient identifier rule: a string unchanged, a number as its decimal
// text, anything else as compact JSON; none only for JSON null.
std::optional<std::string> identifier_text(const json& value);

// Single values, for readers that already hold the member.
std::string as_text(const json& value, std::string_view record, std::string_view key);
double as_number(const json& value, std::string_view record, std::string_view key);
std::int64_t as_integer(const json& value, std::string_view record, std::string_view key);

// The members of one record object, with the record's name for messages; the
// constructor fails when `object` is not a JSON object. Unknown keys are
// ignored.
//
// Lenient readers (the `std::optional` ones) treat a missing key and JSON
// null alike: no value. Strict readers (`*_or`) take the fallback only when
// the key is missing and reject null, as the locate records require.
// Per kind:
//   text          JSON string, else a failure
//   identifier    see `identifier_text`; never a failure
//   amount        any JSON number as a float; any other type gives no value
//   number        any JSON number, else a failure
//   integer       a JSON integer in signed 64-bit range, else a failure
//   small integer a JSON integer in signed 32-bit range, else a failure
//   flag          JSON boolean, else a failure
//   raw           any value, kept unchanged
class Fields {
 public:
  Fields(const json& object, std::string_view record);

  const json* member(std::string_view key) const;    // missing -> nullptr
  const json* present(std::string_view key) const;   // missing or null -> nullptr
  const json& required(std::string_view key) const;  // missing or null -> failure

  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::string> identifier(std::string_view key) const;
  std::optional<double> amount(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::int32_t> small_integer(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  std::optional<RawJson> raw(std::string_view key) const;
  std::optional<std::vector<std::string>> text_list(std::string_view key) const;
  // An object whose every member value is a string.
  std::optional<std::map<std::string, std::string>> text_map(std::string_view key) const;

  std::string text_or(std::string_view key, std::string fallback) const;
  double number_or(std::string_view key, double fallback) const;
  std::int64_t integer_or(std::string_view key, std::int64_t fallback) const;

  // A member that is an array, each element read by `read_one`.
  template <typename Record, typename ReadOne>
  std::optional<std::vector<Record>> list(std::string_view key, ReadOne read_one) const {
    const json* v = present(key);
    if (!v)
      return std::nullopt;
    if (!v->is_array())
      fail_type(*v, "a sequence", record_, key);
    std::vector<Record> out;
    out.reserve(v->size());
    for (const json& item : *v)
      out.push_back(read_one(item));
    return out;
  }

  // A member that is a record of its own, read by `read_one`.
  template <typename Record, typename ReadOne>
  std::optional<Record> nested(std::string_view key, ReadOne read_one) const {
    const json* v = present(key);
    if (!v)
      return std::nullopt;
    return read_one(*v);
  }

  std::string_view record() const { return record_; }

 private:
  const json& object_;
  std::string_view record_;
};

// Each element of `value`, which must be an array, read by `read_one`.
// `what` names the elements in the failure text ("a sequence of <what>");
// empty leaves them unnamed.
template <typename Record, typename ReadOne>
std::vector<Record> list_of(const json& value, std::string_view what, ReadOne read_one) {
  if (!value.is_array()) {
    std::string message = "invalid type: " + describe(value) + ", expected a sequence";
    if (!what.empty())
      message += " of " + std::string(what);
    throw Failure{std::move(message)};
  }
  std::vector<Record> out;
  out.reserve(value.size());
  for (const json& item : value)
    out.push_back(read_one(item));
  return out;
}

// A whole value that must be an object of strings (settings, routes).
std::map<std::string, std::string> text_map_of(const json& value);

}  // namespace corvane::json_read
