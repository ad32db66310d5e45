/*
 * Draws sixteen random bytes, stamps the UUID version and variant bits into them, and folds the
 * result into the four-digit number of a request id. Nothing is remembered between calls, so two
 * ids can carry the same number.
 */
#include "core/dxtrade/request_id.h"

#include <fmt/format.h>

namespace corvane::dxtrade {

Uuid draw_uuid_v4(RandomSource& random) {
  Uuid uuid{};
  random.fill(uuid);
  // The low four bits stay random: 0xAB becomes 0x4B.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& u) {
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
      u[15]);
}

int request_number(const Uuid& uuid) {
  // Horner's rule modulo 9000 gives the remainder of the whole 128-bit value
  // without a 128-bit type.
  unsigned remainder = 0;
  // The last step from remainder 35 with byte 40 gives 35 * 256 + 40 = 9000, so remainder 0 and
  // number 1000.
  for (std::uint8_t byte : uuid)
    remainder = (remainder * 256 + byte) % 9000;
  return static_cast<int>(remainder) + 1000;
}

std::string request_id(RandomSource& random, std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", request_number(draw_uuid_v4(random)), suffix);
}

}  // namespace corvane::dxtrade
