/*
 * Builds the length-prefixed text frames that push connections carry, along with random
 * identifiers. Text to be framed goes through frame_message(), which measures it with
 * utf16_length(); frame_messages() adds the joins between several. The random helpers draw from
 * one generator per thread, so calls on different threads share no state.
 */
#include "sim/framing.h"

#include <array>
#include <random>

#include <fmt/format.h>

namespace corvane::sim {

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::size_t len = 1;
    if (c >= 0xF0 && c < 0xF8) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // A sequence cut off by the end of the text is counted byte by byte, so no character reaches
    // past the end.
    if (i + len > utf8.size()) {
      len = 1;
    }
    // A four-byte sequence needs a surrogate pair: an emoji counts 2, while "é" and "€" count 1
    // each.
    units += (len == 4) ? 2 : 1;
    i += len;
  }
  return units;
}

std::string frame_message(std::string_view message) {
  return fmt::format("{}|{}", utf16_length(message), message);
}

std::string frame_messages(const std::vector<std::string>& messages, bool glued) {
  std::string frame;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0 && !glued) {
      frame += '|';
    }
    frame += frame_message(messages[i]);
  }
  return frame;
}

std::string tracking_frame(std::string_view tracking_id, std::int64_t now_ms) {
  return frame_message(fmt::format("{}|{}|X|", tracking_id, now_ms));
}

namespace {
std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}
}  // namespace

std::string random_hex(std::size_t bytes) {
  std::string out;
  out.reserve(bytes * 2);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < bytes; ++i) {
    out += fmt::format("{:02x}", byte(generator()));
  }
  return out;
}

std::string random_uuid() {
  std::array<unsigned, 16> b{};
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (auto& x : b) {
    x = byte(generator());
  }
  // Sets the version nibble to 4 and the variant bits to 10: a byte of 0xFF becomes 0x4F here and
  // 0xBF below.
  b[6] = (b[6] & 0x0Fu) | 0x40u;
  b[8] = (b[8] & 0x3Fu) | 0x80u;
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      hex += '-';
    }
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

}  // namespace corvane::sim
