#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/model/events.h"

// One line per streamed event, as `watch` prints it: a text line for people
// or, with `--json`, one compact JSON object (NDJSON). Every function
// appends the whole line, line feed included, to a buffer the caller clears
// and reuses, so a busy stream costs no allocation per line for quotes,
// trades and depth.
//
// The JSON envelope, in this order: "schema_version" (the views' version),
// "type" ("quote", "trade", "depth", "order", "position", "account"),
// "time" (the event's own time when it has one, else when it was received;
// UTC with milliseconds, "2026-03-05T14:30:00.125Z"), "broker"; then the
// event's members. Absent values are null in JSON and "--" in text.
namespace corvane::cli {

struct LineStyle {
  bool json = false;
  std::string_view broker;  // "dxtrade" or "ibkr"
};

using LineBuffer = fmt::memory_buffer;

// "2026-03-05T14:30:00.125Z".
void append_utc_millis(LineBuffer& out, std::int64_t epoch_ms);

void append_price_line(LineBuffer& out, const LineStyle& style, const event::PriceUpdate& quote,
                       std::int64_t received_ms);
void append_trade_line(LineBuffer& out, const LineStyle& style, const event::TimeAndSale& trade,
                       std::int64_t received_ms);
// At most `levels` levels of each side, best first as received.
void append_depth_line(LineBuffer& out, const LineStyle& style, const event::DepthBook& book,
                       std::size_t levels, std::int64_t received_ms);
// One line per order or position of an event: `account_id` is the event's.
void append_order_line(LineBuffer& out, const LineStyle& style, std::string_view account_id,
                       const Order& order, std::int64_t received_ms);
void append_position_line(LineBuffer& out, const LineStyle& style, std::string_view account_id,
                          const Position& position, std::int64_t received_ms);
void append_account_line(LineBuffer& out, const LineStyle& style,
                         const event::MetricsUpdate& update, std::int64_t received_ms);

}  // namespace corvane::cli
