/*
 * Turns a double into text in three layouts that share one first step: shortest() splits the value
 * into sign, digits and point position, then decimal_form() or exponent_form() lays those out. The
 * public functions differ in which layout they choose and how they write zero. Non-finite values
 * must not reach shortest(), which expects digits.
 */
#include "core/util/float_text.h"

#include <charconv>
#include <cmath>

namespace corvane {

namespace {

// value = (negative ? -1 : 1) * 0.d1d2d3... * 10^point, digits shortest.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros, "0" for zero
  int point = 0;       // position of the decimal point relative to digits
};

// Takes apart the scientific text of to_chars: 1234.5 prints as "1.2345e+03", which gives digits
// "12345" and point 4.
Shortest shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // cannot fail for a finite value in 64 characters
  Shortest s;
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  int exponent = 0;
  for (; p != end; ++p) {
    if (*p == 'e') {
      // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
      std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
      break;
    }
    if (*p != '.')
      s.digits.push_back(*p);
  }
  while (s.digits.size() > 1 && s.digits.back() == '0')
    s.digits.pop_back();
  s.point = exponent + 1;
  return s;
}

std::string exponent_form(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out.append(s.digits, 1);
  }
  out += 'e';
  out += std::to_string(s.point - 1);
  return out;
}

std::string decimal_form(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  const int length = static_cast<int>(s.digits.size());
  // 0.00012 has digits "12" and point -3, so three zeros follow "0.".
  if (s.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.point), '0');
    out += s.digits;
  } else if (s.point >= length) {
    // 1500 has digits "15" and point 4, so two zeros fill up the whole part before ".0".
    out += s.digits;
    out.append(static_cast<std::size_t>(s.point - length), '0');
    out += ".0";
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(s.point));
    out += '.';
    out.append(s.digits, static_cast<std::size_t>(s.point));
  }
  return out;
}

}  // namespace

std::string json_number_text(double value) {
  Shortest s = shortest(value);
  if (s.digits == "0")
    return s.negative ? "-0.0" : "0.0";
  // 1e-5 has point -4 and stays decimal, while 1e-6 has point -5 and gets an exponent; at the
  // upper end 1e15 has point 16 and 1e16 has 17.
  if (s.point > -5 && s.point <= 16)
    return decimal_form(s);
  return exponent_form(s);
}

std::string debug_float_text(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  Shortest s = shortest(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16))
    return decimal_form(s);
  return exponent_form(s);
}

std::string display_float_text(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  Shortest s = shortest(value);
  if (s.digits == "0")
    return s.negative ? "-0" : "0";
  std::string out = decimal_form(s);
  // Digits carry no trailing zeros, so ".0" only ever ends a whole value.
  if (out.ends_with(".0"))
    out.resize(out.size() - 2);
  return out;
}

}  // namespace corvane
