/*
 * Converts values to NUL-terminated field text inside length-prefixed frames, and received bytes
 * back to payloads, fields and numbers. A builder holds four bytes free at the front, appends
 * fields behind them, and writes the length there once the size is known. In the other direction,
 * a frame buffer cuts out one payload per call and the parsers read single fields. They give
 * nullopt both for unset values and for text that does not read, so a caller cannot tell the two
 * apart.
 */
#include "core/ibkr/tws/wire.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::tws {

namespace {

// The four bytes at `at` must already exist. The high byte goes first: 300 is written as 00 00 01
// 2C.
void put_length(std::string& bytes, std::size_t at, std::size_t length) {
  bytes[at] = static_cast<char>((length >> 24) & 0xFF);
  bytes[at + 1] = static_cast<char>((length >> 16) & 0xFF);
  bytes[at + 2] = static_cast<char>((length >> 8) & 0xFF);
  bytes[at + 3] = static_cast<char>(length & 0xFF);
}

// Infinities count as sentinels too; NaN fails both comparisons, so parse_double tests it
// separately.
bool is_sentinel_double(double value) { return value >= DBL_MAX || value <= -DBL_MAX; }

}  // namespace

FrameBuilder::FrameBuilder() { bytes_.assign(4, '\0'); }

FrameBuilder& FrameBuilder::add(std::string_view text) {
  bytes_.append(text);
  bytes_.push_back('\0');
  return *this;
}

FrameBuilder& FrameBuilder::add(int value) { return add(static_cast<long long>(value)); }

FrameBuilder& FrameBuilder::add(long long value) {
  // The longest value, "-9223372036854775808", takes 20 characters, so the conversion cannot run
  // out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return add(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// Relies on the `const char*` overload: without it the literal would convert to bool and this
// function would call itself forever.
FrameBuilder& FrameBuilder::add(bool value) { return add(value ? "1" : "0"); }

FrameBuilder& FrameBuilder::add_double(double value) { return add(format_double(value)); }

FrameBuilder& FrameBuilder::add_double(const std::optional<double>& value) {
  return value ? add_double(*value) : add_empty();
}

FrameBuilder& FrameBuilder::add_decimal(double value) { return add(format_decimal(value)); }

FrameBuilder& FrameBuilder::add_empty(int count) {
  bytes_.append(static_cast<std::size_t>(count), '\0');
  return *this;
}

std::string FrameBuilder::finish() {
  // The length leaves out its own four bytes: fields "71" and "2" make a 5-byte payload. The
  // buffer is then moved out, so the builder must not be used again.
  put_length(bytes_, 0, bytes_.size() - 4);
  return std::move(bytes_);
}

std::string encode_hello(int min_version, int max_version) {
  std::string version = "v" + std::to_string(min_version) + ".." + std::to_string(max_version);
  std::string bytes("API", 3);
  bytes.push_back('\0');
  bytes.append(4, '\0');
  // The length covers the version text alone, not "API\0": the default "v100..176" gives 9.
  put_length(bytes, 4, version.size());
  bytes += version;
  return bytes;
}

std::vector<std::string_view> split_fields(std::string_view payload) {
  std::vector<std::string_view> fields;
  FieldReader reader(payload);
  while (!reader.at_end()) {
    fields.push_back(reader.next());
  }
  return fields;
}

std::optional<std::string> FrameBuffer::next() {
  if (broken_ || buffered() < 4) {
    return std::nullopt;
  }
  // Read as unsigned, since a signed byte of 0x80 or more would sign-extend and spoil the length.
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                       (std::size_t{p[2]} << 8) | std::size_t{p[3]};
  // Checked before waiting for the body; otherwise a bad length could keep the buffer filling
  // towards 4 GB.
  if (length > kMaxFrameLength) {
    broken_ = true;
    return std::nullopt;
  }
  // `offset_` stays put, so the same length is read again once more bytes arrive. A zero length
  // passes and yields an empty payload, not nullopt.
  if (buffered() < 4 + length) {
    return std::nullopt;
  }
  std::string payload = buffer_.substr(offset_ + 4, length);
  offset_ += 4 + length;
  // Compact once the consumed prefix dominates, so a long-lived stream does
  // not grow without bound yet we do not shift bytes on every frame.
  if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return payload;
}

std::optional<long long> parse_integer(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  long long value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // `from_chars` does not accept a leading plus.
  if (*first == '+') {
    ++first;
  }
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && end == last) {
    return value;
  }
  // Integers sometimes arrive in double form ("0.0", "1.7976931348623157E308").
  auto d = parse_double(text);
  // The limits lie just inside the range of long long, which keeps the cast defined. "5.0" gives
  // 5, while "1.5" gives nullopt.
  if (d && std::isfinite(*d) && *d >= -9.2e18 && *d <= 9.2e18 && *d == std::trunc(*d)) {
    return static_cast<long long>(*d);
  }
  return std::nullopt;
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {
    ++first;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // Trailing text such as "12abc" is refused whole, not read as 12.
  if (ec != std::errc() || end != last || std::isnan(value) || is_sentinel_double(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parse_decimal(std::string_view text) {
  // Compared as text, because 9223372036854775807 has no exact double and would be rounded on
  // parsing.
  if (text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808") {
    return std::nullopt;
  }
  auto value = parse_double(text);
  if (value && !std::isfinite(*value)) {
    return std::nullopt;
  }
  return value;
}

bool is_sendable_text(std::string_view text) noexcept {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // NUL is refused here too; inside a field it would end it early and shift those after it.
    if (u < 32 || u > 126) {
      return false;
    }
  }
  return true;
}

std::string format_decimal(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

std::string format_double(double value) {
  std::string text = format_decimal(value);
  // 100 becomes "100.0", while 1e22 stays "1e+22" because its exponent already marks it as a
  // double.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace corvane::tws
