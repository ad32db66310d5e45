/*
 * Converts between instants, calendar dates and display text for New York, UTC and the machine's
 * own zone. Instants travel as milliseconds since the Unix epoch, or as a system clock time that
 * the caller passes in. New York conversions go through the time zone database and give an empty
 * result when the zone is unavailable, while UTC and local ones do not use it. Dates typed by a
 * user are parsed strictly, with an error text for each way they can fail.
 */
#include "cli/eastern_time.h"

#include <ctime>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace corvane::cli {

namespace {

using std::chrono::milliseconds;

// locate_zone throws when the database or the zone cannot be found. That becomes null, which each
// caller must test before use.
const date::time_zone* new_york() {
  try {
    return date::locate_zone("America/New_York");
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Digits at the front of `text`, at most `max` of them.
std::string_view take_digits(std::string_view& text, std::size_t max) {
  // Moves the caller's view past what it took. At most `max` digits go, so "20245" with a limit of
  // 4 gives "2024" and leaves "5" for the next step to refuse.
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9')
    ++n;
  auto digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

// Expects digits only and few of them: the parser passes at most four, so the int cannot overflow.
int to_number(std::string_view digits) {
  int v = 0;
  for (char c : digits)
    v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// The year needs exactly four digits, month and day one or two, so "2024-3-5" is accepted.
// "2024-01-015" ends in "trailing input", because the day takes "01" and leaves the 5.
std::expected<CivilDate, std::string> parse_civil_date(std::string_view text) {
  std::string_view rest = text;
  const auto year = take_digits(rest, 4);
  // Checks that the number just taken was not empty and then consumes the dash after it. It works
  // on `rest` itself, so it must run before the next digits are taken.
  const auto need_dash = [&](std::string_view digits) -> std::optional<std::string> {
    if (digits.empty())
      return rest.empty() ? "premature end of input" : "input contains invalid characters";
    if (rest.empty())
      return "premature end of input";
    if (rest.front() != '-')
      return "input contains invalid characters";
    rest.remove_prefix(1);
    return std::nullopt;
  };
  if (year.size() < 4)
    return std::unexpected(rest.empty() ? "premature end of input"
                                        : "input contains invalid characters");
  if (auto bad = need_dash(year))
    return std::unexpected(*bad);
  const auto month = take_digits(rest, 2);
  if (auto bad = need_dash(month))
    return std::unexpected(*bad);
  const auto day = take_digits(rest, 2);
  if (day.empty())
    return std::unexpected(rest.empty() ? "premature end of input"
                                        : "input contains invalid characters");
  if (!rest.empty())
    return std::unexpected("trailing input");
  CivilDate d{to_number(year), static_cast<unsigned>(to_number(month)),
              static_cast<unsigned>(to_number(day))};
  // The digits alone do not make a date: this refuses month 13 and also 2023-02-29, as it knows
  // month lengths and leap years.
  if (!date::year_month_day(date::year(d.year), date::month(d.month), date::day(d.day)).ok())
    return std::unexpected("input is out of range");
  return d;
}

// Reads the time as a New York wall clock: 2024-01-15 09:30 is 14:30 UTC, five hours on.
// `extra_ms` is added after the conversion and plays no part in the zone rules.
std::optional<std::int64_t> eastern_instant(const CivilDate& d, int hour, int minute, int second,
                                            int extra_ms) {
  const auto* zone = new_york();
  const date::year_month_day ymd(date::year(d.year), date::month(d.month), date::day(d.day));
  if (!zone || !ymd.ok())
    return std::nullopt;
  const auto local = date::local_days(ymd) + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + std::chrono::seconds(second);
  try {
    const auto info = zone->get_info(local);
    // When clocks go forward an hour is skipped; 02:30 on 2024-03-10 never occurred and gives
    // nothing.
    if (info.result == date::local_info::nonexistent)
      return std::nullopt;
    // When clocks go back an hour comes twice; 01:30 on 2024-11-03 means the first, 05:30 UTC.
    // Without a choice to_sys would throw on such a time.
    const auto sys = zone->to_sys(local, date::choose::earliest);
    return std::chrono::duration_cast<milliseconds>(sys.time_since_epoch()).count() + extra_ms;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CivilDate local_today(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // struct tm counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
          static_cast<unsigned>(tm.tm_mday)};
}

std::optional<CivilDate> eastern_today(std::chrono::system_clock::time_point now) {
  const auto* zone = new_york();
  if (!zone)
    return std::nullopt;
  try {
    const auto local = zone->to_local(date::floor<milliseconds>(now));
    // The day is cut after the shift to New York time: 03:00 UTC on 15 January is still 14 January
    // there.
    const date::year_month_day ymd(date::floor<date::days>(local));
    return CivilDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day())};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string date_text(const CivilDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string utc_text(std::int64_t epoch_ms) {
  const date::sys_time<milliseconds> t{milliseconds(epoch_ms)};
  // floor rounds down also before 1970, so the time of day is never negative: -1 gives 1969-12-31
  // 23:59:59.999 UTC.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  if (!ymd.ok())
    return "";
  const date::hh_mm_ss<milliseconds> tod(t - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // Whole seconds show no fraction; 1500 ends in 00:00:01.500.
  if (tod.subseconds().count() != 0)
    out += fmt::format(".{:03}", tod.subseconds().count());
  return out + " UTC";
}

std::string eastern_text(std::int64_t epoch_ms) {
  const auto* zone = new_york();
  if (!zone)
    return "";
  // The fraction of a second is dropped, as this text shows whole seconds.
  const date::sys_seconds t{
      std::chrono::duration_cast<std::chrono::seconds>(milliseconds(epoch_ms))};
  const auto info = zone->get_info(t);
  // Adding the offset makes the printed digits those of New York, and the abbreviation says which
  // offset applied: 0 gives 1969-12-31 19:00:00 EST.
  return date::format("%Y-%m-%d %H:%M:%S ", t + info.offset) + info.abbrev;
}

std::string local_text(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const long offset = tm.tm_gmtoff;
  // The sign is split off first, since dividing a negative offset would put a minus in both parts.
  // An offset of -12600 seconds has magnitude 12600 and prints as -03:30.
  const long magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace corvane::cli
