#pragma once

#include <string>

// Shortest round-trip texts of 64-bit floats, in the two layouts the program
// prints: JSON output and the debug form of diagnostic lines.
namespace corvane {

// JSON number text: the shortest digits that read back to the same value,
// laid out as plain decimals while the decimal point falls within 16 digits
// of the first digit and no more than 5 places before it (1.0, 0.0001,
// 1000000000000000.0), otherwise with an exponent (1e16, 1.5e-7, 1e-6).
// A whole value gets ".0". Not for non-finite values (the caller writes null).
std::string json_number_text(double value);

// Debug form of a float in diagnostic lines: plain decimals with at least one
// fractional digit for 1e-4 <= |value| < 1e16 and for zero (1.0, 0.0001),
// exponent form otherwise (1e16, 1e-5); NaN, inf and -inf for the others.
std::string debug_float_text(double value);

// Display form of a number shown to the user: the shortest digits that read
// back to the same value, always as plain decimals, a whole value without a
// fraction part (1, 0.01, 10000000000000000); NaN, inf and -inf for the others.
std::string display_float_text(double value);

}  // namespace corvane
