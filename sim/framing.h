#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// Atmosphere "track message size" framing as the platform writes it: each
// message is preceded by its length in UTF-16 code units (what the Java side
// counts) and "|". Several messages in one frame are joined by "|", unless
// `glued`, which writes them back to back the way a strict Atmosphere server
// would ("12|{...}15|{...}").
std::string frame_message(std::string_view message);
std::string frame_messages(const std::vector<std::string>& messages, bool glued = false);

// The first frame of every push connection: tracking id, server time and the
// padding marker, e.g. "58|<uuid>|1700000000000|X|".
std::string tracking_frame(std::string_view tracking_id, std::int64_t now_ms);

// Length of UTF-8 text in UTF-16 code units; invalid bytes count as one unit.
std::size_t utf16_length(std::string_view utf8);

// A random version-4 UUID, lower case with hyphens.
std::string random_uuid();

// Lower-case hex of `bytes` random bytes.
std::string random_hex(std::size_t bytes);

}  // namespace corvane::sim
