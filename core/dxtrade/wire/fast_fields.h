#pragma once

// The field reader over simdjson's document rather than the JSON library's,
// for the pushes that arrive many times a second: simdjson reads and checks
// a message several times faster. Its document answers a few questions
// differently (it finds the first of repeated keys, refuses integers beyond
// 64 bits, words its errors its own way), so this reader decides only what it
// can decide exactly as `json_read::Fields` would, and throws `Undecided` for
// everything else: a field that breaks its rule, a value the JSON library
// might read otherwise. The caller then reads the same text again the usual
// way, which also words the error. Include it from .cpp files only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <simdjson.h>
#include <boost/container/small_vector.hpp>

#include "core/dxtrade/wire/json_fields.h"

namespace corvane::json_read {

struct Undecided {};

using FastValue = simdjson::dom::element;

// The value as the JSON library would have read it from the same text (the
// "raw" kind keeps the library's values).
nlohmann::json to_json(FastValue value);

// `identifier_text` (the lenient identifier rule) over the fast document:
// the same text, none only for JSON null.
std::optional<std::string> identifier_of(FastValue value);

// Same kinds and rules as `Fields`, for the kinds the fast pushes use.
class FastFields {
 public:
  FastFields(FastValue object, std::string_view record);

  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::string> identifier(std::string_view key) const;
  std::optional<double> amount(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  std::optional<RawJson> raw(std::string_view key) const;

  // Each element of `value`, which must be an array, read by `read_one`.
  template <typename Record, typename ReadOne>
  static std::vector<Record> items_of(FastValue value, ReadOne read_one) {
    simdjson::dom::array items;
    if (value.get_array().get(items) != simdjson::SUCCESS)
      throw Undecided{};
    std::vector<Record> out;
    out.reserve(items.size());
    for (FastValue item : items)
      out.push_back(read_one(item));
    return out;
  }

  template <typename Record, typename ReadOne>
  std::optional<std::vector<Record>> list(std::string_view key, ReadOne read_one) const {
    auto v = present(key);
    if (!v)
      return std::nullopt;
    return items_of<Record>(*v, read_one);
  }

  template <typename Record, typename ReadOne>
  std::optional<Record> nested(std::string_view key, ReadOne read_one) const {
    auto v = present(key);
    if (!v)
      return std::nullopt;
    return read_one(*v);
  }

 private:
  struct Member {
    std::string_view key;
    FastValue value;
  };

  // Missing or null: nothing, as for `Fields::present`.
  std::optional<FastValue> present(std::string_view key) const;

  // In the order of the text. Records are read field by field in about
  // that order, so each lookup starts where the last one matched.
  boost::container::small_vector<Member, 24> members_;
  mutable std::size_t next_ = 0;
  // One bit per key hash: most keys a reader asks for and the record lacks
  // are known missing without a scan, and repeated keys (which the JSON
  // library resolves to the last, and simdjson would not) are found cheaply.
  std::array<std::uint64_t, 4> hashes_{};
};

// The reader of a value type: one record reader, written once as a template
// over the value, serves both documents.
template <typename Value>
using FieldsOf = std::conditional_t<std::is_same_v<Value, nlohmann::json>, Fields, FastFields>;

}  // namespace corvane::json_read
