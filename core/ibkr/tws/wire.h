#pragma once

// Framing and field text of the TWS API socket protocol (classic text framing,
// negotiated server version 176). Free of any socket code so that the decoder
// can be fuzzed and benchmarked on plain bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tws {

// The one server version every layout in this library is written for.
inline constexpr int kServerVersion = 176;
inline constexpr int kMinClientVersion = 100;
// Frames longer than this are treated as a broken stream, as IB's own clients do.
inline constexpr std::size_t kMaxFrameLength = 0xFFFFFF;
// Every field of a decoded frame costs far more than its one NUL byte, so a
// frame of more fields than any answer this client asks for carries is
// refused before it is split (it would cost tens of bytes per byte).
inline constexpr std::size_t kMaxFrameFields = 1u << 16;

// Sentinels the server uses for "no value".
inline constexpr std::int32_t kUnsetInt = 2147483647;
inline constexpr std::int64_t kUnsetLong = 9223372036854775807LL;

// Builds one length-prefixed frame; every field is terminated by NUL.
class FrameBuilder {
 public:
  FrameBuilder();
  FrameBuilder& add(std::string_view text);
  FrameBuilder& add(int value);
  FrameBuilder& add(long long value);
  FrameBuilder& add(bool value);
  FrameBuilder& add(const char* text) { return add(std::string_view(text)); }
  // Price-like double: shortest round-trip text, integral values keep ".0".
  FrameBuilder& add_double(double value);
  // Optional price: empty field when unset.
  FrameBuilder& add_double(const std::optional<double>& value);
  // Quantity: shortest round-trip text without a forced ".0" ("100", "0.5").
  FrameBuilder& add_decimal(double value);
  FrameBuilder& add_empty(int count = 1);
  // The finished frame: 4-byte big-endian payload length, then the payload.
  std::string finish();

 private:
  std::string bytes_;
};

// The connection preamble: "API\0" followed by a framed "v<min>..<max>".
std::string encode_hello(int min_version = kMinClientVersion, int max_version = kServerVersion);

// Reads the fields of a payload in place, in order (each field terminated by
// NUL). A payload whose last field lacks its NUL still yields that field, so
// nothing is lost; an empty payload has no fields. Views point into the
// payload, which must outlive them.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) noexcept : payload_(payload) {}

  bool at_end() const noexcept { return pos_ >= payload_.size(); }

  // The next field; an empty view once at_end().
  std::string_view next() noexcept {
    const char* data = payload_.data();
    const std::size_t size = payload_.size();
    std::size_t start = pos_;
    std::size_t end = start;
    // Fields are a few bytes long, so a byte loop beats a library call per field.
    while (end < size && data[end] != '\0') {
      ++end;
    }
    pos_ = end < size ? end + 1 : size;
    return {data + start, end - start};
  }

  // Whether at least `n` more fields follow; looks no further than the n-th.
  bool has_at_least(std::size_t n) const noexcept {
    FieldReader ahead = *this;
    for (; n > 0; --n) {
      if (ahead.at_end()) {
        return false;
      }
      ahead.next();
    }
    return true;
  }

 private:
  std::string_view payload_;
  std::size_t pos_ = 0;
};

// All fields of a payload at once, by the same rule as FieldReader.
std::vector<std::string_view> split_fields(std::string_view payload);

// Accumulates bytes read from a stream and hands out whole frames.
class FrameBuffer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole payload (without its length), or nullopt when more bytes
  // are needed. Sets `broken()` when a length exceeds kMaxFrameLength; the
  // buffer then yields nothing more.
  std::optional<std::string> next();
  bool broken() const noexcept { return broken_; }
  std::size_t buffered() const noexcept { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  bool broken_ = false;
};

// Lenient number reading: the server sends empty fields and several sentinel
// forms for "unset"; none of them is an error.
std::optional<long long> parse_integer(std::string_view text);
// A double, nullopt for empty text, text that does not read, and DBL_MAX.
std::optional<double> parse_double(std::string_view text);
// A size: nullopt for empty text, text that does not read and every sentinel.
std::optional<double> parse_decimal(std::string_view text);

// Text the server and IB's own clients accept in a field: printable ASCII.
bool is_sendable_text(std::string_view text) noexcept;

std::string format_double(double value);
std::string format_decimal(double value);

}  // namespace corvane::tws
