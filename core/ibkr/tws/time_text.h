#pragma once

// TWS's time texts (execution times, completion times, the execution
// filter): "yyyymmdd hh:mm:ss", sometimes with a dash instead of the blank,
// optionally followed by a blank and a zone name ("US/Eastern", "EST",
// "America/New_York"). Without a zone name the time is TWS's own wall
// clock, whose zone the caller knows from the connection time; the dashed
// form without a zone is UTC, as IB documents it.
//
// Zone names are looked up in the system's tz database, plus the US
// abbreviations TWS prints (EST, EDT, CST, ...). Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::tws {

// The zone name after the time of the server's connection time
// ("20240120 12:00:00 EST" -> "EST"); empty when there is none.
std::string_view connection_time_zone(std::string_view connection_time);

// True when `zone` names a zone this client can convert in.
bool is_known_time_zone(std::string_view zone);

// Epoch milliseconds of `text`; a text without a zone name is read in
// `default_zone`. None when the text is not of that form, its zone (or the
// default, when it needs one) is unknown, or the wall time does not exist
// in that zone.
std::optional<std::int64_t> parse_time_text(std::string_view text, std::string_view default_zone);

// "yyyymmdd hh:mm:ss" of `epoch_ms` on the wall clock of `zone`, without the
// zone's name (the execution filter's form); none when the zone is unknown.
std::optional<std::string> format_time_text(std::int64_t epoch_ms, std::string_view zone);

}  // namespace corvane::tws
