/*
 * Pins down the values, fallbacks and exact error texts of the JSON field readers. Each table case
 * pairs a small document with one reader of member v; outcome() runs that reader under guarded()
 * and flattens the value or the failure into one string, so a single comparison covers both.
 * Separate tests cover a list reader given a map and the description of text that is not valid
 * UTF-8.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/dxtrade/wire/json_fields.h"

namespace corvane::json_read {
namespace {

// What one reader makes of member "v": its value as text, or the failure.
using Read = std::string (*)(const Fields&);

std::string outcome(const char* object, Read read) {
  // The record is parsed and wrapped inside the guarded call, so that the refusal of a record that
  // is no object, as with [], also comes back as a result.
  auto result = guarded([&] { return read(Fields(json::parse(object), "Rec")); });
  return result ? *result : "error: " + result.error().message();
}

std::string lenient_text(const Fields& f) { return f.text("v").value_or("<none>"); }
std::string strict_text(const Fields& f) { return f.text_or("v", "<fallback>"); }
std::string lenient_integer(const Fields& f) {
  auto v = f.integer("v");
  return v ? std::to_string(*v) : "<none>";
}
std::string strict_integer(const Fields& f) { return std::to_string(f.integer_or("v", -1)); }
// required() hands back the bare value, so as_text is given the record and field names again for
// its own error message.
std::string required_text(const Fields& f) { return as_text(f.required("v"), "Rec", "v"); }

struct FieldCase {
  const char* name;
  const char* object;
  Read read;
  const char* outcome;
};

// Lenient readers take null as missing; strict ones take the fallback only
// for a missing key and reject null.
const FieldCase kFieldCases[] = {
    {"lenient text, missing", R"({})", lenient_text, "<none>"},
    {"lenient text, null", R"({"v":null})", lenient_text, "<none>"},
    {"lenient text, wrong type", R"({"v":1})", lenient_text,
     "error: invalid type: integer `1`, expected a string (field `v` of Rec)"},
    {"strict text, missing", R"({})", strict_text, "<fallback>"},
    {"strict text, null", R"({"v":null})", strict_text,
     "error: invalid type: null, expected a string (field `v` of Rec)"},
    {"strict text, present", R"({"v":"x"})", strict_text, "x"},
    {"lenient integer, null", R"({"v":null})", lenient_integer, "<none>"},
    {"lenient integer, unsigned beyond 64 bits", R"({"v":9223372036854775808})", lenient_integer,
     "error: invalid value: integer `9223372036854775808`, expected i64 (field `v` of Rec)"},
    {"strict integer, missing", R"({})", strict_integer, "-1"},
    {"strict integer, float", R"({"v":2.0})", strict_integer,
     "error: invalid type: floating point `2.0`, expected i64 (field `v` of Rec)"},
    {"required, missing", R"({})", required_text, "error: missing field `v` (in Rec)"},
    {"required, null", R"({"v":null})", required_text,
     "error: invalid type: null, expected a value (field `v` of Rec)"},
    {"record not an object", R"([])", lenient_text,
     "error: invalid type: sequence, expected struct Rec"},
};

TEST(JsonFieldsTest, LenientAndStrictReaders) {
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.object, c.read), c.outcome);
  }
}

TEST(JsonFieldsTest, ListsNameTheirElementsWhenAsked) {
  const auto read = [](const char* what) {
    // The input is a map, so the list is refused before an element is read; the element function
    // is there to complete the call.
    return guarded(
        [&] { return list_of<int>(json::object(), what, [](const json&) { return 0; }); });
  };
  EXPECT_EQ(read("Quote").error().message(), "invalid type: map, expected a sequence of Quote");
  EXPECT_EQ(read("").error().message(), "invalid type: map, expected a sequence");
}

TEST(JsonFieldsTest, DescribingBytesThatAreNotUtf8DoesNotThrow) {
  // The byte FF never occurs in UTF-8, and nlohmann's dump throws on it by default. The
  // description shows the replacement character U+FFFD, bytes EF BF BD, in its place.
  EXPECT_EQ(describe(json(std::string("a\xFF"))), "string \"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace corvane::json_read
