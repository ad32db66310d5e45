/*
 * Converts between TWS time texts and epoch milliseconds by way of the tz database. Both
 * directions resolve the zone name through the same lookup, so a name that reads also formats.
 * Reading checks the fixed columns first, then settles the zone, and only then maps the wall time
 * to an instant. Bad input and exceptions from the tz library come back as an empty result.
 */
#include "core/ibkr/tws/time_text.h"

#include <array>
#include <chrono>
#include <utility>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace corvane::tws {

namespace {

using std::chrono::milliseconds;

// What TWS prints for US zones. The tz database's own "EST" and "MST" are
// fixed offsets, which would be an hour off all summer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAbbreviations{{
    {"EST", "America/New_York"},
    {"EDT", "America/New_York"},
    {"CST", "America/Chicago"},
    {"CDT", "America/Chicago"},
    {"MST", "America/Denver"},
    {"MDT", "America/Denver"},
    {"PST", "America/Los_Angeles"},
    {"PDT", "America/Los_Angeles"},
    {"GMT", "UTC"},
    {"Z", "UTC"},
}};

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) {
    return nullptr;
  }
  // The match is exact; a name not in the table, such as "US/Eastern", goes to the database
  // unchanged.
  for (const auto& [abbreviation, full] : kAbbreviations) {
    if (name == abbreviation) {
      name = full;
      break;
    }
  }
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;  // unknown name, or no tz database
  }
}

// Takes exactly `count` digits, so a sign or blank fails; text that is too short fails before any
// character is read.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string_view connection_time_zone(std::string_view connection_time) {
  // "yyyymmdd hh:mm:ss" is 17 characters; the zone name may hold blanks.
  if (connection_time.size() <= 18 || connection_time[17] != ' ') {
    return {};
  }
  return connection_time.substr(18);
}

bool is_known_time_zone(std::string_view zone) { return find_zone(zone) != nullptr; }

std::optional<std::int64_t> parse_time_text(std::string_view text, std::string_view default_zone) {
  auto year = number(text, 0, 4);
  auto month = number(text, 4, 2);
  auto day = number(text, 6, 2);
  auto hour = number(text, 9, 2);
  auto minute = number(text, 12, 2);
  auto second = number(text, 15, 2);
  // The seconds field ends at column 17, so once it has been read the separator columns exist. A
  // leap second (60) is refused.
  if (!year || !month || !day || !hour || !minute || !second || text.size() < 17 ||
      (text[8] != ' ' && text[8] != '-') || text[11] != ':' || text[14] != ':' || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // A zone in the text wins even over the dash: "20240120-12:00:00 EST" is read in New York, and
  // without " EST" in UTC, whatever the default.
  std::string_view zone_name = default_zone;
  if (text.size() > 17) {
    if (text[17] != ' ' || text.size() == 18) {
      return std::nullopt;
    }
    zone_name = text.substr(18);
  } else if (text[8] == '-') {
    zone_name = "UTC";
  }
  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  const auto* zone = find_zone(zone_name);
  if (!zone || !ymd.ok()) {
    return std::nullopt;
  }
  const auto local = date::local_days(ymd) + std::chrono::hours(*hour) +
                     std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  try {
    // On 10 March 2024 New York skips from 02:00 to 03:00, so 02:30 is refused here; `to_sys` with
    // a choice would return the moment of the change instead.
    if (zone->get_info(local).result == date::local_info::nonexistent) {
      return std::nullopt;
    }
    // A wall time the autumn change shows twice is taken the first time.
    const auto sys = zone->to_sys(local, date::choose::earliest);
    return std::chrono::duration_cast<milliseconds>(sys.time_since_epoch()).count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> format_time_text(std::int64_t epoch_ms, std::string_view zone_name) {
  const auto* zone = find_zone(zone_name);
  if (!zone) {
    return std::nullopt;
  }
  try {
    // Flooring keeps times before 1970 right: -1 ms becomes 23:59:59, not 00:00:00. Whole seconds
    // also keep a fraction out of %S.
    const date::sys_seconds t{std::chrono::floor<std::chrono::seconds>(milliseconds(epoch_ms))};
    return date::format("%Y%m%d %H:%M:%S", zone->to_local(t));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace corvane::tws
