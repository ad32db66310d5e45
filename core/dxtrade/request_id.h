#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/random.h"

// The request ids the platform's web client puts on orders and closes.
namespace corvane::dxtrade {

using Uuid = std::array<std::uint8_t, 16>;

// Sixteen random bytes with the version-4 nibble and the RFC 4122 variant bits.
Uuid draw_uuid_v4(RandomSource& random);

// The 36-character lowercase hyphenated form.
std::string uuid_text(const Uuid& uuid);

// The bytes read as one unsigned big-endian 128-bit integer, modulo 9000,
// plus 1000: always 1000 to 9999.
int request_number(const Uuid& uuid);

// "gwt-uid-{number}-{suffix}" with the number of a fresh draw.
std::string request_id(RandomSource& random, std::string_view suffix);

}  // namespace corvane::dxtrade
