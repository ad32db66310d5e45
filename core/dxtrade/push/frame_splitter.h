#pragma once

#include <string_view>
#include <vector>

// Atmosphere track-message-size framing: a text frame holds one or more
// parts "<length>|<message>", and the platform may also put a tracking id
// or a heartbeat ("X") between bars.
namespace corvane::dxtrade::push {

// Cuts a frame into pieces at "|". A piece that starts with "{" ends where
// its JSON object closes (braces counted outside strings), so a "|" inside a
// string does not cut a message, and the length prefix of a next part
// written right after the closing brace ("{...}27|{...}") becomes a piece of
// its own. When other text follows the closing brace the piece runs on to
// the next "|", as it would without this rule; a "{" that never closes takes
// the rest of the frame. Empty pieces are kept; the views point into `frame`.
std::vector<std::string_view> cut_frame(std::string_view frame);

// A piece made only of the digits 0-9 (and at least one).
bool is_length_prefix(std::string_view piece);
// A piece of exactly 36 hexadecimal digits (either case) and "-".
bool looks_like_tracking_id(std::string_view piece);

}  // namespace corvane::dxtrade::push
