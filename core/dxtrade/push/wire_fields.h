#pragma once

// Private to this folder's .cpp files: the strict field readers the pushed
// bodies share. Failures are thrown as `WireFailure` inside a reader and
// caught once at its public entry point (`guarded`), so a reader can stop at
// the first bad field without threading errors through every line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/error.h"

namespace corvane::dxtrade::push::wire {

using nlohmann::json;

struct WireFailure {
  std::string message;
};

// How a value shows in an error message ("string \"abc\"", "integer `5`").
std::string describe(const json& value);

[[noreturn]] void fail_type(const json& value, std::string_view expected, std::string_view record,
                            std::string_view key);
[[noreturn]] void fail_missing(std::string_view record, std::string_view key);

template <typename Fn>
auto guarded(Fn fn) -> Result<decltype(fn())> {
  try {
    return fn();
  } catch (const WireFailure& failure) {
    return std::unexpected(BrokerError::json(failure.message));
  }
}

// The members of one record object. "Optional" readers treat a missing key
// and JSON null alike; "strict" readers (`*_or`) take a default only when the
// key is missing and reject null, as the platform's locate records require.
class Fields {
 public:
  Fields(const json& object, std::string_view record);

  const json* member(std::string_view key) const;    // missing -> nullptr
  const json* present(std::string_view key) const;   // missing or null -> nullptr
  const json& required(std::string_view key) const;  // missing or null -> failure

  std::optional<std::string> text(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  std::optional<std::vector<std::string>> text_list(std::string_view key) const;

  std::string text_or(std::string_view key, std::string fallback) const;
  double number_or(std::string_view key, double fallback) const;
  std::int64_t integer_or(std::string_view key, std::int64_t fallback) const;

  std::string_view record() const { return record_; }

 private:
  const json& object_;
  std::string_view record_;
};

// Single values, for readers that already hold the member.
std::string as_text(const json& value, std::string_view record, std::string_view key);
double as_number(const json& value, std::string_view record, std::string_view key);
std::int64_t as_integer(const json& value, std::string_view record, std::string_view key);

// Each element of `value`, which must be an array, read by `read_one`.
template <typename Record, typename ReadOne>
std::vector<Record> list_of(const json& value, std::string_view what, ReadOne read_one) {
  if (!value.is_array()) {
    throw WireFailure{"invalid type: " + describe(value) + ", expected a sequence of " +
                      std::string(what)};
  }
  std::vector<Record> out;
  out.reserve(value.size());
  for (const json& item : value)
    out.push_back(read_one(item));
  return out;
}

}  // namespace corvane::dxtrade::push::wire
