/*
 * Reads the fields of one record from a simdjson document. The constructor lists the members in
 * text order and marks each key in a 256-bit table. The readers that take a key find it through
 * `present`, then check the type and convert, throwing `Undecided` where the usual reader must
 * decide. Keys and values point into the parsed document, which must therefore outlive the reader.
 * Lookups move a shared position although they are const, so one reader must not be used by two
 * threads at once.
 */
#include "core/dxtrade/wire/fast_fields.h"

#include <algorithm>
#include <utility>

namespace corvane::json_read {

namespace {

using simdjson::dom::element_type;

// Skips simdjson's error check, so the caller must already know that the value is a string. The
// view points into the document.
std::string_view string_of(FastValue v) { return v.get_string().value_unsafe(); }

// Where `key` falls in a record's key bits: the word and the bit. Cheap and
// good enough to tell apart the keys of one record.
std::pair<std::size_t, std::uint64_t> key_bit(std::string_view key) {
  // Mixes the length with the first, middle and last characters. For "id": 2, then 167, 5277 and
  // 163687, which modulo 256 is 103, so word 1, bit 39. An empty key has no characters to read and
  // stays at 0.
  std::size_t h = key.size();
  if (!key.empty()) {
    h = h * 31 + static_cast<unsigned char>(key.front());
    h = h * 31 + static_cast<unsigned char>(key[key.size() / 2]);
    h = h * 31 + static_cast<unsigned char>(key.back());
  }
  h %= 256;
  return {h / 64, std::uint64_t{1} << (h % 64)};
}

// Any JSON number as a float, as the JSON library converts it.
double number_of(FastValue v) {
  switch (v.type()) {
    case element_type::DOUBLE: return v.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
    // Strings, booleans and the like end here, which is how `number` refuses them.
    default: throw Undecided{};
  }
}

}  // namespace

nlohmann::json to_json(FastValue value) {
  switch (value.type()) {
    case element_type::OBJECT: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning keeps the last of repeated keys, as the library's parser does.
      const simdjson::dom::object members = value.get_object().value_unsafe();
      for (auto [key, member] : members)
        out[std::string(key)] = to_json(member);
      return out;
    }
    case element_type::ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      const simdjson::dom::array items = value.get_array().value_unsafe();
      for (FastValue item : items)
        out.push_back(to_json(item));
      return out;
    }
    case element_type::INT64: {
      // The library keeps integers without a sign as unsigned.
      const std::int64_t i = value.get_int64().value_unsafe();
      // Thus 5 is stored as unsigned and -5 as signed, and later type tests on the value answer as
      // they would after the library's own parse.
      if (i >= 0)
        return nlohmann::json(static_cast<std::uint64_t>(i));
      return nlohmann::json(i);
    }
    case element_type::UINT64: return nlohmann::json(value.get_uint64().value_unsafe());
    case element_type::DOUBLE: return nlohmann::json(value.get_double().value_unsafe());
    case element_type::STRING: return nlohmann::json(std::string(string_of(value)));
    case element_type::BOOL: return nlohmann::json(value.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return nlohmann::json(nullptr);
  }
  throw Undecided{};
}

std::optional<std::string> identifier_of(FastValue value) {
  switch (value.type()) {
    case element_type::NULL_VALUE: return std::nullopt;
    case element_type::STRING: return std::string(string_of(value));
    case element_type::INT64: return std::to_string(value.get_int64().value_unsafe());
    case element_type::UINT64: return std::to_string(value.get_uint64().value_unsafe());
    // Floats, booleans, arrays and objects are rebuilt as library values first, so that their text
    // comes from the same code as in the usual reader.
    default: return identifier_text(to_json(value));
  }
}

FastFields::FastFields(FastValue object, std::string_view /*record*/) {
  simdjson::dom::object members;
  if (object.get_object().get(members) != simdjson::SUCCESS)
    throw Undecided{};
  for (auto [key, value] : members) {
    const auto [index, bit] = key_bit(key);
    std::uint64_t& word = hashes_[index];
    // The list is scanned only when the bit is already taken. Two different keys can share a bit,
    // so the keys themselves must be compared before calling it a repeat.
    if ((word & bit) != 0 && std::any_of(members_.begin(), members_.end(),
                                         [key](const Member& m) { return m.key == key; })) {
      throw Undecided{};  // a repeated key: the usual reader keeps the last
    }
    word |= bit;
    members_.push_back(Member{key, value});
  }
}

std::optional<FastValue> FastFields::present(std::string_view key) const {
  const auto [index, bit] = key_bit(key);
  // A clear bit proves that the key is missing. A set bit may belong to another key, so the scan
  // can still find nothing.
  if ((hashes_[index] & bit) == 0)
    return std::nullopt;
  // From where the last lookup matched to the end, then from the start.
  const std::size_t n = members_.size();
  // With five members and next_ at 3 the order is 3, 4, 0, 1, 2. `left` ends the loop after one
  // full round.
  for (std::size_t i = next_, left = n; left > 0; --left, i = i + 1 == n ? 0 : i + 1) {
    if (members_[i].key != key)
      continue;
    // Moved on before the null test, so a null field also advances the position for the next
    // lookup.
    next_ = i + 1 == n ? 0 : i + 1;
    if (members_[i].value.is_null())
      return std::nullopt;
    return members_[i].value;
  }
  return std::nullopt;
}

std::optional<std::string> FastFields::text(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_string())
    throw Undecided{};
  return std::string(string_of(*v));
}

std::optional<std::string> FastFields::identifier(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  return identifier_of(*v);
}

std::optional<double> FastFields::amount(std::string_view key) const {
  auto v = present(key);
  // A value of another type gives nothing here instead of `Undecided`, because `Fields::amount` is
  // just as lenient.
  if (!v || !v->is_number())
    return std::nullopt;
  return number_of(*v);
}

std::optional<double> FastFields::number(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  return number_of(*v);
}

std::optional<std::int64_t> FastFields::integer(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  // simdjson gives UINT64 only beyond the signed range, which `Fields` refuses.
  if (v->type() != element_type::INT64)
    throw Undecided{};
  return v->get_int64().value_unsafe();
}

std::optional<bool> FastFields::flag(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  if (!v->is_bool())
    throw Undecided{};
  return v->get_bool().value_unsafe();
}

std::optional<RawJson> FastFields::raw(std::string_view key) const {
  auto v = present(key);
  if (!v)
    return std::nullopt;
  // Copies the whole subtree into library values, so the result no longer depends on the simdjson
  // document.
  return RawJson(to_json(*v));
}

}  // namespace corvane::json_read
